# Sourced by the scripts: installs missing Debian packages.
#
# ensure_packages PKG...: installs the packages that dpkg does not list as
# installed, running apt-get update once first. Needs root when anything is
# missing; otherwise it only checks.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  if [ -z "${ZELVAR_APT_UPDATED:-}" ]; then
    apt-get update -qq >&2
    export ZELVAR_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The packages every build needs; the man page needs help2man (and man-db
# for its test); the Python package and its tests need the last four
# (Debian's Python, which the build picks).
ZELVAR_BUILD_PACKAGES=(cmake make g++ gcc binutils pkg-config libgtest-dev libgmock-dev libinih-dev libcli11-dev nlohmann-json3-dev libre2-dev
  help2man man-db python3-dev pybind11-dev python3-pytest python3-locust)

# The 64-bit build's test of the JVM example (examples/java): a JDK and JNA.
ZELVAR_JAVA_PACKAGES=(openjdk-17-jdk-headless libjna-java)

# The 32-bit build's: the multilib compiler, qemu to run the tests, and the
# i386 editions of the libraries it links.
ZELVAR_I386_PACKAGES=(g++-multilib qemu-user libgtest-dev:i386 libgmock-dev:i386 libinih-dev:i386 libre2-dev:i386)

# The Windows build's: clang and lld-link for the MSVC C++ ABI, llvm's
# dlltool and readobj, MinGW-w64 for the C runtime's import libraries and the
# C test host, and 64-bit Wine to run it.
ZELVAR_WINDOWS_PACKAGES=(clang lld llvm mingw-w64 wine64)

# scripts/package's: dpkg-shlibdeps and dpkg-buildflags, and file (CPack
# reads which files are programs and libraries with it).
ZELVAR_PACKAGE_PACKAGES=(dpkg-dev file)

# The wrk stage's: wrk itself and LuaJIT to run the Lua module's own tests.
ZELVAR_WRK_PACKAGES=(wrk luajit)
