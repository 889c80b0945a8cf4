# One test executable per folder: add_tool_tests(<folder> [SHARDS <n>] <libraries...>)
# SHARDS runs the folder's cases as n CTest tests, each a share of them (GoogleTest's sharding), which ctest runs
# side by side: most of these cases wait on the simulator or a time limit rather than on the processor.
function(add_tool_tests folder)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SHARDS" "")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    set(target ${folder}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE testsupport ${arg_UNPARSED_ARGUMENTS})
    add_dependencies(${target} sqlsim)
    # The cases themselves unoptimised: half the compile time of a test file, while the code under test keeps the
    # build's optimisation.
    if(NOT MSVC)
        target_compile_options(${target} PRIVATE -O0)
    endif()
    # A precompiled header pays for itself from a handful of files on.
    list(LENGTH sources count)
    if(count GREATER 3)
        tool_precompiled_headers(${target} tests)
    endif()
    set(environment "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
    if(NOT arg_SHARDS OR arg_SHARDS LESS 2)
        add_test(NAME ${folder} COMMAND ${target})
        set_tests_properties(${folder} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
        return()
    endif()
    math(EXPR last "${arg_SHARDS} - 1")
    foreach(index RANGE ${last})
        add_test(NAME ${folder}_${index} COMMAND ${target})
        set_tests_properties(${folder}_${index} PROPERTIES
            ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${index}"
            TIMEOUT 600)
    endforeach()
endfunction()
