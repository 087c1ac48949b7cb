# The addon over libzelvar-hosting: compiler and linker flags from
# pkg-config (the Debian packages, or a prefix named by PKG_CONFIG_PATH),
# with an rpath to its libdir so that the library is found at run time
# without LD_LIBRARY_PATH.
{
  "targets": [
    {
      "target_name": "zelvar",
      "sources": ["src/addon.cc", "src/parameter_file.cc", "src/user.cc"],
      "include_dirs": ["<!(node -p \"require('node-addon-api').include_dir\")"],
      "cflags": ["<!@(pkg-config --cflags zelvar-hosting)"],
      "cflags_cc": ["<!@(pkg-config --cflags zelvar-hosting)", "-std=c++17", "-fexceptions"],
      "cflags_cc!": ["-fno-exceptions"],
      "libraries": [
        "<!@(pkg-config --libs zelvar-hosting)",
        "-Wl,-rpath,<!(pkg-config --variable=libdir zelvar-hosting)"
      ],
      "defines": ["NAPI_VERSION=8", "NAPI_CPP_EXCEPTIONS", "NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS"]
    }
  ]
}
