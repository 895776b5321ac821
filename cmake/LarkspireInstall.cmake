# cmake --install lays out the application bundle:
#   Larkspire.app/Contents/MacOS/launcher
#   Larkspire.app/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater
#   Larkspire.app/Contents/runtime/jre-x64/<version>/    a private runtime made with jlink
# The runtime's lib/jli/libjli.dylib, the library the launcher opens, is a
# link to its lib/server/libjvm.so: the VM then sees the same home and files
# as when the runtime's own java starts it (a copy also works, it starts a few
# milliseconds slower; the ZIP packages carry a copy). LARKSPIRE_BUNDLE_RUNTIME=OFF leaves
# the runtime out (the updater brings one with the native package).

option(LARKSPIRE_BUNDLE_RUNTIME "Install a jlink runtime into the bundle" ON)
set(LARKSPIRE_BUNDLE_DIR "Larkspire.app" CACHE STRING "Bundle directory below the install prefix")

set(contents "${LARKSPIRE_BUNDLE_DIR}/Contents")
set(updater_contents "${contents}/Larkspire Updater.app/Contents")

function(larkspire_info_plist path executable)
  file(WRITE ${path}
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "  <key>CFBundleExecutable</key>\n  <string>${executable}</string>\n"
    "</dict>\n</plist>\n")
endfunction()
larkspire_info_plist(${PROJECT_BINARY_DIR}/bundle/launcher.plist launcher)
larkspire_info_plist(${PROJECT_BINARY_DIR}/bundle/nativeUpdater.plist nativeUpdater)

install(TARGETS launcher RUNTIME DESTINATION "${contents}/MacOS")
install(FILES ${PROJECT_BINARY_DIR}/bundle/launcher.plist DESTINATION "${contents}" RENAME Info.plist)
install(TARGETS nativeUpdater RUNTIME DESTINATION "${updater_contents}/MacOS")
install(FILES ${PROJECT_BINARY_DIR}/bundle/nativeUpdater.plist DESTINATION "${updater_contents}" RENAME Info.plist)

if(LARKSPIRE_BUNDLE_RUNTIME)
  # The version directory is named after the JDK's own version.
  file(STRINGS ${LARKSPIRE_JAVA_HOME}/release java_version_line REGEX "^JAVA_VERSION=")
  string(REGEX REPLACE "^JAVA_VERSION=\"?([^\"]*)\"?$" "\\1" LARKSPIRE_RUNTIME_VERSION "${java_version_line}")
  set(runtime_dir "${contents}/runtime/jre-x64/${LARKSPIRE_RUNTIME_VERSION}")
  install(CODE "
    set(home \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${runtime_dir}\")
    if(NOT EXISTS \"\${home}/lib/jli/libjli.dylib\")
      message(STATUS \"Making the bundle's runtime: \${home}\")
      file(REMOVE_RECURSE \"\${home}\")
      execute_process(COMMAND \"${LARKSPIRE_JAVA_HOME}/bin/jlink\" --add-modules java.base --output \"\${home}\"
                              --strip-debug --no-header-files --no-man-pages
                      RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"jlink failed: \${result}\")
      endif()
      file(MAKE_DIRECTORY \"\${home}/lib/jli\")
      file(CREATE_LINK ../server/libjvm.so \"\${home}/lib/jli/libjli.dylib\" SYMBOLIC)
    endif()
  ")
endif()
