# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS),
# with CPACK_ZELVAR_TRIGGER_PACKAGES the names of the packages whose
# libraries are on the loader's path.
#
# CPack gives a package with a shared library in /usr/lib, or a folder
# right below it, a postinst and a postrm that run ldconfig. Debian's
# packages activate dpkg's ldconfig trigger instead (their `triggers`
# control file, which these packages carry), and lintian warns of the
# scripts (maintscript-calls-ldconfig). The two scripts come out of those
# packages here, each checked first to be CPack's and nothing more, so that
# a script of the package's own is never dropped.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file_name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package ${file_name})
  if(NOT package IN_LIST CPACK_ZELVAR_TRIGGER_PACKAGES)
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/${package}-without-ldconfig-scripts)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/triggers triggers)
  if(NOT triggers MATCHES "(^|\n)activate-noawait ldconfig\n")
    message(FATAL_ERROR "${package} activates no ldconfig trigger: its scripts stay")
  endif()
  foreach(script IN ITEMS postinst postrm)
    file(READ ${tree}/DEBIAN/${script} text)
    if(NOT text MATCHES "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n$")
      message(FATAL_ERROR "${package}'s ${script} is not CPack's ldconfig call alone:\n${text}")
    endif()
    file(REMOVE ${tree}/DEBIAN/${script})
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Z${CPACK_DEBIAN_COMPRESSION_TYPE} --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
