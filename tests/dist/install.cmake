# SPDX-License-Identifier: MIT
# The installed tree: its files, the validators of freedesktop and AppStream, the manual pages,
# the documents Debian asks for, and programs without a library path of their own.
add_executable(install_test ${CMAKE_CURRENT_LIST_DIR}/install_test.cpp)
target_link_libraries(install_test PRIVATE GTest::gtest_main veltrask_warnings)
target_include_directories(install_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(install_test PRIVATE
    VELTRASK_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VELTRASK_CMAKE="${CMAKE_COMMAND}"
    VELTRASK_VERSION="${PROJECT_VERSION}"
    VELTRASK_WITH_WINDOW=$<BOOL:${VELTRASK_GUI}>)
set_target_properties(install_test PROPERTIES AUTOMOC OFF)
# The test installs the programs and their compressed documents, so they must be made first.
add_dependencies(install_test veltrask-cli veltrask-docs)
if(VELTRASK_GUI)
    add_dependencies(install_test veltrask)
endif()
gtest_discover_tests(install_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
