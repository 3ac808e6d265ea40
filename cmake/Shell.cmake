# The embedded page, the desktop shell and their tools.
#
# Without the GUI only the page's asset table, the test-only dev server and
# the embedding tool are built; with it also the quorvane program, the shell
# library and the shell's smoke tests.

set(QUORVANE_GEN ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QUORVANE_GEN})
set(QUORVANE_UI ${CMAKE_SOURCE_DIR}/ui)
set(QUORVANE_CHECK_PAGE ${CMAKE_SOURCE_DIR}/tests/shell/page)

# The build step that compresses files into tables.
add_executable(quorvane-embed tools/embed.cpp src/shell/assets.cpp)
target_include_directories(quorvane-embed PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quorvane-embed PRIVATE quorvane_core PkgConfig::BROTLI)

# The page: ui/ built by its own pipeline into ui/dist. Before ui/ exists the
# shell check page stands in for it.
if(EXISTS ${QUORVANE_UI}/package.json)
  find_program(QUORVANE_NPM npm REQUIRED)
  file(GLOB_RECURSE quorvane_ui_inputs CONFIGURE_DEPENDS
    ${QUORVANE_UI}/src/* ${QUORVANE_UI}/public/*)
  list(FILTER quorvane_ui_inputs EXCLUDE REGEX "\\.test\\.tsx?$")
  set(QUORVANE_PAGE_DIR ${QUORVANE_UI}/dist)
  set(QUORVANE_PAGE_STAMP ${QUORVANE_GEN}/page-built.stamp)
  add_custom_command(OUTPUT ${QUORVANE_PAGE_STAMP}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/ui-deps.sh
    COMMAND ${QUORVANE_NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${QUORVANE_PAGE_STAMP}
    WORKING_DIRECTORY ${QUORVANE_UI}
    DEPENDS ${quorvane_ui_inputs} ${QUORVANE_UI}/index.html ${QUORVANE_UI}/package.json
            ${QUORVANE_UI}/package-lock.json ${QUORVANE_UI}/vite.config.ts ${QUORVANE_UI}/tsconfig.json
            ${CMAKE_SOURCE_DIR}/config/quorvane.json
    COMMENT "Building the page (ui/dist)"
    VERBATIM)
  set(quorvane_page_inputs ${QUORVANE_PAGE_STAMP})
else()
  message(STATUS "No ui/ yet: the shell check page is embedded as the page")
  set(QUORVANE_PAGE_DIR ${QUORVANE_CHECK_PAGE})
  file(GLOB_RECURSE quorvane_page_inputs CONFIGURE_DEPENDS ${QUORVANE_CHECK_PAGE}/*)
endif()

add_custom_command(OUTPUT ${QUORVANE_GEN}/page_assets.cpp
  COMMAND quorvane-embed ${QUORVANE_GEN}/page_assets.cpp --assets page_assets ${QUORVANE_PAGE_DIR}
  DEPENDS quorvane-embed ${quorvane_page_inputs}
  COMMENT "Embedding the page"
  VERBATIM)
add_library(quorvane_page_assets STATIC ${QUORVANE_GEN}/page_assets.cpp)
target_include_directories(quorvane_page_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)

file(GLOB_RECURSE quorvane_check_inputs CONFIGURE_DEPENDS ${QUORVANE_CHECK_PAGE}/*)
add_custom_command(OUTPUT ${QUORVANE_GEN}/fixture_assets.cpp
  COMMAND quorvane-embed ${QUORVANE_GEN}/fixture_assets.cpp --assets fixture_assets ${QUORVANE_CHECK_PAGE}
  DEPENDS quorvane-embed ${quorvane_check_inputs}
  COMMENT "Embedding the shell check page"
  VERBATIM)
add_library(quorvane_fixture_assets STATIC ${QUORVANE_GEN}/fixture_assets.cpp)
target_include_directories(quorvane_fixture_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)

# What both the desktop shell and the dev server use: the asset lookup, the
# bridge's checks and the loopback server.
add_library(quorvane_page STATIC src/shell/assets.cpp src/shell/bridge.cpp src/shell/devserver.cpp)
target_include_directories(quorvane_page PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quorvane_page PUBLIC quorvane_core PkgConfig::BROTLI)

# Test-only: the page over loopback HTTP for a headless browser.
add_executable(quorvane-devserver tools/devserver.cpp)
target_link_libraries(quorvane-devserver PRIVATE quorvane_page quorvane_page_assets)


if(NOT QUORVANE_WITH_GUI)
  return()
endif()

pkg_check_modules(QUORVANE_GUI REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1>=2.40 ayatana-appindicator3-0.1)
pkg_check_modules(QUORVANE_X11 REQUIRED IMPORTED_TARGET x11)
find_program(QUORVANE_CONVERT convert REQUIRED)

# The two icon images as raw RGBA pixels, and the built-in configuration.
add_custom_command(OUTPUT ${QUORVANE_GEN}/window-icon.rgba ${QUORVANE_GEN}/tray-icon.rgba
  COMMAND ${QUORVANE_CONVERT} ${CMAKE_SOURCE_DIR}/icons/32x32.png -depth 8 RGBA:${QUORVANE_GEN}/window-icon.rgba
  COMMAND ${QUORVANE_CONVERT} ${CMAKE_SOURCE_DIR}/icons/icon.png -depth 8 RGBA:${QUORVANE_GEN}/tray-icon.rgba
  DEPENDS ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/icons/icon.png
  COMMENT "Reading the icon pixels"
  VERBATIM)
add_custom_command(OUTPUT ${QUORVANE_GEN}/builtin_data.cpp
  COMMAND quorvane-embed ${QUORVANE_GEN}/builtin_data.cpp
          --blob builtin_config_json ${CMAKE_SOURCE_DIR}/config/quorvane.json
          --blob builtin_permissions_json ${CMAKE_SOURCE_DIR}/config/permissions.json
          --blob builtin_window_icon_rgba ${QUORVANE_GEN}/window-icon.rgba
          --blob builtin_tray_icon_rgba ${QUORVANE_GEN}/tray-icon.rgba
  DEPENDS quorvane-embed ${CMAKE_SOURCE_DIR}/config/quorvane.json ${CMAKE_SOURCE_DIR}/config/permissions.json
          ${QUORVANE_GEN}/window-icon.rgba ${QUORVANE_GEN}/tray-icon.rgba
  COMMENT "Embedding the built-in configuration"
  VERBATIM)

add_library(quorvane_shell STATIC
  src/shell/authority.cpp src/shell/context.cpp src/shell/builtin.cpp src/shell/worker.cpp
  src/shell/gtk_shell.cpp src/shell/fake_shell.cpp ${QUORVANE_GEN}/builtin_data.cpp)
target_include_directories(quorvane_shell PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quorvane_shell PUBLIC quorvane_page quorvane_core PkgConfig::QUORVANE_GUI Threads::Threads)

# The icon files the tray shows lie next to the program.
foreach(icon 32x32.png 128x128.png 128x128@2x.png icon.png icon.ico icon.icns)
  configure_file(${CMAKE_SOURCE_DIR}/icons/${icon} ${CMAKE_BINARY_DIR}/icons/${icon} COPYONLY)
endforeach()

add_executable(quorvane src/main.cpp src/shell/desktop.cpp)
target_link_libraries(quorvane PRIVATE quorvane_shell quorvane_page_assets)

install(TARGETS quorvane RUNTIME DESTINATION bin)
install(FILES icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.png icons/icon.ico icons/icon.icns
        DESTINATION share/quorvane/icons)

# Test helpers: the real shell with the check page, and a window closer.
add_executable(quorvane-shell-check tests/shell/shell_check.cpp)
target_link_libraries(quorvane-shell-check PRIVATE quorvane_shell quorvane_fixture_assets)
add_executable(quorvane-test-close-window tests/shell/close_window.c)
target_link_libraries(quorvane-test-close-window PRIVATE PkgConfig::QUORVANE_X11)
# Reads the screen every few milliseconds, for what the window shows and when.
pkg_check_modules(QUORVANE_XEXT REQUIRED IMPORTED_TARGET xext xtst)
add_executable(quorvane-test-screen tests/shell/screen_probe.c)
target_link_libraries(quorvane-test-screen PRIVATE PkgConfig::QUORVANE_X11 PkgConfig::QUORVANE_XEXT)
# The shipped program with a driver script in its page, for the stress test.
add_executable(quorvane-stress-host tests/shell/stress_host.cpp src/shell/desktop.cpp)
target_link_libraries(quorvane-stress-host PRIVATE quorvane_shell quorvane_page_assets)

# Run once the test folders are known (tests/CMake logic comes after this file).
function(quorvane_shell_tests)
  if(TARGET quorvane_shell_tests)
    target_link_libraries(quorvane_shell_tests PRIVATE quorvane_page_assets quorvane_fixture_assets)
    add_dependencies(quorvane_shell_tests quorvane-devserver)
    target_compile_definitions(quorvane_shell_tests PRIVATE
      QUORVANE_DEVSERVER="$<TARGET_FILE:quorvane-devserver>")
  endif()
  # Each GUI test gets its own X server (tests/shell/with_x.sh: the server
  # picks a free display itself) and session bus. They take turns all the
  # same: the look tests time what the window shows, and the stress run
  # loads the machine.
  set(gui_env
    QUORVANE=$<TARGET_FILE:quorvane>
    QUORVANE_SHELL_CHECK=$<TARGET_FILE:quorvane-shell-check>
    QUORVANE_CLOSE_WINDOW=$<TARGET_FILE:quorvane-test-close-window>
    QUORVANE_INVOKE=$<TARGET_FILE:quorvane-invoke>
    QUORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR})
  add_test(NAME shell.no_display
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY ${gui_env} bash ${CMAKE_SOURCE_DIR}/tests/shell/smoke.sh no-display)
  # The X server of the tests outlives each of its clients.
  add_test(NAME shell.with_x
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shell/with_x.sh bash ${CMAKE_SOURCE_DIR}/tests/shell/with_x_test.sh)
  set_tests_properties(shell.with_x PROPERTIES TIMEOUT 120)
  add_test(NAME shell.gui_smoke
    COMMAND env ${gui_env} dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/shell/with_x.sh
            bash ${CMAKE_SOURCE_DIR}/tests/shell/smoke.sh program)
  add_test(NAME shell.gui_bridge
    COMMAND env ${gui_env} dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/shell/with_x.sh
            bash ${CMAKE_SOURCE_DIR}/tests/shell/smoke.sh bridge)
  set_tests_properties(shell.gui_smoke shell.gui_bridge PROPERTIES RESOURCE_LOCK xvfb TIMEOUT 240)
  # The page as it shows in the window, screenshot by screenshot.
  foreach(look selects first-scan pulse-idle)
    add_test(NAME shell.gui_look_${look}
      COMMAND env QUORVANE=$<TARGET_FILE:quorvane> QUORVANE_SCREEN=$<TARGET_FILE:quorvane-test-screen>
              dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/shell/with_x.sh
              bash ${CMAKE_SOURCE_DIR}/tests/shell/window_look.sh ${look})
    set_tests_properties(shell.gui_look_${look} PROPERTIES RESOURCE_LOCK xvfb TIMEOUT 240)
  endforeach()
  # A few minutes of a person's use of the real window, three seeds (see
  # tests/shell/stress.sh; `make stress` runs more, longer).
  add_test(NAME shell.gui_stress
    COMMAND env ${gui_env} QUORVANE_STRESS_HOST=$<TARGET_FILE:quorvane-stress-host>
            dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/shell/with_x.sh
            bash ${CMAKE_SOURCE_DIR}/tests/shell/stress.sh)
  set_tests_properties(shell.gui_stress PROPERTIES RESOURCE_LOCK xvfb TIMEOUT 900)
  # A page that stops answering with no input at all, and one that keeps
  # crashing until the shell gives up on it.
  add_test(NAME shell.gui_recover
    COMMAND env QUORVANE_STRESS_HOST=$<TARGET_FILE:quorvane-stress-host> QUORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
            dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/shell/with_x.sh
            bash ${CMAKE_SOURCE_DIR}/tests/shell/recover.sh)
  set_tests_properties(shell.gui_recover PROPERTIES RESOURCE_LOCK xvfb TIMEOUT 300)
  # A result of thousands of items: kept through a crash, and its list
  # moved by the keyboard.
  add_test(NAME shell.gui_big_home
    COMMAND env QUORVANE_STRESS_HOST=$<TARGET_FILE:quorvane-stress-host> QUORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
            dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/shell/with_x.sh
            bash ${CMAKE_SOURCE_DIR}/tests/shell/big_home.sh)
  set_tests_properties(shell.gui_big_home PROPERTIES RESOURCE_LOCK xvfb TIMEOUT 300)
  set_tests_properties(shell.no_display PROPERTIES TIMEOUT 60)
endfunction()
cmake_language(DEFER CALL quorvane_shell_tests)
