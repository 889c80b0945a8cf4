# Run by CTest: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -P ConfigureOptions.cmake
# Each case: a name, the options, the targets that must exist and the targets that must not (lists joined by ",").
# Configure only: the libraries and the program are the same in every case.
set(cases
    "everything optional off|BUILD_TESTING_TREE=OFF,BUILD_SIMULATOR=OFF,BUILD_BENCHMARKS=OFF|AccountSetUpgradeTool,db|sqlsim,testsupport,db_tests,account_list,sqlsim_goclient"
    "benchmarks without tests|BUILD_TESTING_TREE=OFF,BUILD_SIMULATOR=OFF,BUILD_BENCHMARKS=ON|account_list,sqlsim,testsupport|db_tests,sqlsim_tests,sqlsim_goclient"
    "simulator alone|BUILD_TESTING_TREE=OFF,BUILD_SIMULATOR=ON,BUILD_BENCHMARKS=OFF|sqlsim|testsupport,sqlsim_tests,sqlsim_goclient,account_list"
    "tests without simulator option or benchmarks|BUILD_TESTING_TREE=ON,BUILD_SIMULATOR=OFF,BUILD_BENCHMARKS=OFF|db_tests,sqlsim,sqlsim_tests|account_list"
)

set(failures 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 options)
    list(GET fields 2 wanted)
    list(GET fields 3 unwanted)
    string(REPLACE "," ";" options "${options}")
    string(REPLACE "," ";" wanted "${wanted}")
    string(REPLACE "," ";" unwanted "${unwanted}")
    string(MAKE_C_IDENTIFIER "${name}" dir)
    set(dir "${WORK_DIR}/${dir}")
    file(REMOVE_RECURSE "${dir}")

    set(args -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}")
    foreach(option IN LISTS options)
        list(APPEND args "-D${option}")
    endforeach()
    execute_process(COMMAND "${CMAKE_COMMAND}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message("FAIL ${name}: configure failed\n${out}")
        math(EXPR failures "${failures} + 1")
        continue()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${dir}" --target help
        RESULT_VARIABLE rc OUTPUT_VARIABLE targets ERROR_VARIABLE targets)
    foreach(target IN LISTS wanted)
        if(NOT targets MATCHES "(^|\n)${target}: ")
            message("FAIL ${name}: no target ${target}")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
    foreach(target IN LISTS unwanted)
        if(targets MATCHES "(^|\n)${target}: ")
            message("FAIL ${name}: target ${target} should not be there")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
    file(REMOVE_RECURSE "${dir}")
    message("ok   ${name}")
endforeach()
if(failures)
    message(FATAL_ERROR "${failures} configure check(s) failed")
endif()
