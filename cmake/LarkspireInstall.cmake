# cmake --install puts the three programs into <prefix>/bin, then lays out the
# application bundle from those copies with the same code as a publisher's
# `larkspire-pack bundle`, which it runs (the installed one):
#   bin/launcher, bin/nativeUpdater, bin/larkspire-pack
#   Larkspire.app/Contents/MacOS/launcher
#   Larkspire.app/Contents/Larkspire Updater.app/Contents/MacOS/nativeUpdater
#   Larkspire.app/Contents/runtime/jre-x64/<version>/    a private runtime made with jlink
# with an Info.plist for each. --strip strips the programs in bin, so the
# bundle's copies are stripped too. Every input is a cache variable below; an
# install script run by hand (cmake -DVAR=value -P cmake_install.cmake) may set
# LARKSPIRE_BUNDLE_MODULES for that run.

include(GNUInstallDirs)

option(LARKSPIRE_BUNDLE_RUNTIME "Install a jlink runtime into the bundle" ON)
set(LARKSPIRE_BUNDLE_DIR "Larkspire.app" CACHE STRING "Bundle directory below the install prefix")
set(LARKSPIRE_BUNDLE_NAME "Larkspire" CACHE STRING "The product name in the bundle's Info.plist")
set(LARKSPIRE_BUNDLE_MANIFEST_URL "https://updates.larkspire.net/lk/launcher.json"
    CACHE STRING "The manifest address in the bundle's Info.plist")
set(LARKSPIRE_BUNDLE_MODULES "" CACHE STRING "The runtime's modules (empty: larkspire-pack bundle's default)")

install(TARGETS launcher nativeUpdater larkspire-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(LARKSPIRE_BUNDLE_RUNTIME)
  set(bundle_runtime ON)
else()
  set(bundle_runtime OFF)
endif()
install(CODE "
  cmake_policy(SET CMP0012 NEW)
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(bundle \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LARKSPIRE_BUNDLE_DIR}\")
  if(NOT DEFINED LARKSPIRE_BUNDLE_MODULES)
    set(LARKSPIRE_BUNDLE_MODULES \"${LARKSPIRE_BUNDLE_MODULES}\")
  endif()
  set(runtime_options)
  if(NOT ${bundle_runtime})
    set(runtime_options --no-runtime)
  elseif(LARKSPIRE_BUNDLE_MODULES)
    set(runtime_options --add-modules \"\${LARKSPIRE_BUNDLE_MODULES}\")
  endif()
  message(STATUS \"Making the bundle: \${bundle}\")
  execute_process(COMMAND \"\${bin}/larkspire-pack\" bundle
                          --name \"${LARKSPIRE_BUNDLE_NAME}\" --manifest-url \"${LARKSPIRE_BUNDLE_MANIFEST_URL}\"
                          --launcher \"\${bin}/launcher\" --updater \"\${bin}/nativeUpdater\"
                          \${runtime_options} --out \"\${bundle}\"
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"larkspire-pack bundle failed: \${result}\")
  endif()
")
