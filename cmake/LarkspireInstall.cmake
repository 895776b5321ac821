# cmake --install lays out the application bundle with the same code as a
# publisher's `larkspire-pack bundle`, which it runs:
#   Larkspire.app/Contents/MacOS/launcher
#   Larkspire.app/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater
#   Larkspire.app/Contents/runtime/jre-x64/<version>/    a private runtime made with jlink
# with an Info.plist for each. LARKSPIRE_BUNDLE_RUNTIME=OFF leaves the runtime
# out (the updater brings one with the native package). LARKSPIRE_BUNDLE_MODULES
# (or the variable of that name in the environment of the install step, as the
# test fixtures set it) replaces the default module list. --strip strips both
# executables after they are in place.

option(LARKSPIRE_BUNDLE_RUNTIME "Install a jlink runtime into the bundle" ON)
set(LARKSPIRE_BUNDLE_DIR "Larkspire.app" CACHE STRING "Bundle directory below the install prefix")
set(LARKSPIRE_BUNDLE_NAME "Larkspire" CACHE STRING "The product name in the bundle's Info.plist")
set(LARKSPIRE_BUNDLE_MANIFEST_URL "https://updates.larkspire.net/lk/launcher.json"
    CACHE STRING "The manifest address in the bundle's Info.plist")
set(LARKSPIRE_BUNDLE_MODULES "" CACHE STRING "The runtime's modules (empty: larkspire-pack bundle's default)")

if(LARKSPIRE_BUNDLE_RUNTIME)
  set(bundle_runtime ON)
else()
  set(bundle_runtime OFF)
endif()
install(CODE "
  cmake_policy(SET CMP0012 NEW)
  set(bundle \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LARKSPIRE_BUNDLE_DIR}\")
  set(modules \"${LARKSPIRE_BUNDLE_MODULES}\")
  if(DEFINED ENV{LARKSPIRE_BUNDLE_MODULES})
    set(modules \"\$ENV{LARKSPIRE_BUNDLE_MODULES}\")
  endif()
  set(runtime_options)
  if(NOT ${bundle_runtime})
    set(runtime_options --no-runtime)
  elseif(modules)
    set(runtime_options --add-modules \"\${modules}\")
  endif()
  message(STATUS \"Making the bundle: \${bundle}\")
  execute_process(COMMAND \"$<TARGET_FILE:larkspire-pack>\" bundle
                          --name \"${LARKSPIRE_BUNDLE_NAME}\" --manifest-url \"${LARKSPIRE_BUNDLE_MANIFEST_URL}\"
                          --launcher \"$<TARGET_FILE:launcher>\" --updater \"$<TARGET_FILE:nativeUpdater>\"
                          \${runtime_options} --out \"\${bundle}\"
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"larkspire-pack bundle failed: \${result}\")
  endif()
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${bundle}/Contents/MacOS/launcher\"
                            \"\${bundle}/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater\"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"strip failed: \${result}\")
    endif()
  endif()
")
