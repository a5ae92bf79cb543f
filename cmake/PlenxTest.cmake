# plenx_add_test(NAME SOURCES src... LIBS lib... [PORT_1032] [SERIAL] [TIMEOUT s])
# One GoogleTest binary; each of its tests becomes a CTest test. Tests that
# listen on the console's fixed port hold a lock so that they never overlap;
# SERIAL tests run with no other test beside them (they load every core); they
# play through a real sound server and carry the label "soundserver": each runs
# once per server of PLENX_SOUND_SERVERS, named with the server's name after a
# dot, and skips a server that is not installed.
# Empty (the default): every server whose programs are installed, looked for
# at each configure: on a machine with no desktop sound set-up both are
# (scripts/install-deps --test), on a desktop the one it has.
set(PLENX_SOUND_SERVERS "" CACHE STRING
    "The sound servers the sound-server tests run on: pulseaudio, pipewire, both, or empty for every one installed")
set(sound_servers ${PLENX_SOUND_SERVERS})
if(NOT sound_servers)
    if(EXISTS /usr/bin/pulseaudio)
        list(APPEND sound_servers pulseaudio)
    endif()
    if(EXISTS /usr/bin/pipewire AND EXISTS /usr/bin/wireplumber AND EXISTS /usr/bin/pipewire-pulse
       AND EXISTS /usr/bin/dbus-run-session)
        list(APPEND sound_servers pipewire)
    endif()
endif()

function(plenx_add_test name)
    cmake_parse_arguments(T "PORT_1032;SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        PLENX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
        PLENX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # One value per property: a list value would be split into the property
    # pairs on its way through test discovery, losing TIMEOUT and RESOURCE_LOCK.
    set(props ENVIRONMENT QT_QPA_PLATFORM=offscreen
              ENVIRONMENT_MODIFICATION DRELVIX_OUTPUT=set:null TIMEOUT ${T_TIMEOUT})
    if(T_PORT_1032)
        list(APPEND props RESOURCE_LOCK port1032)
    endif()
    if(NOT T_SERIAL)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
        return()
    endif()
    # The player sets its own Qt platform: the server takes that variable's place.
    list(REMOVE_AT props 0 1)
    foreach(server ${sound_servers})
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_SUFFIX .${server}
            PROPERTIES ENVIRONMENT PLENX_SOUND_SERVER=${server} ${props}
                       RUN_SERIAL TRUE LABELS soundserver)
    endforeach()
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
function(plenx_add_subfolders)
    file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(dir ${dirs})
        if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()
