function(qv_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  # GCC 12 at -O3 reports string concatenation (`"a" + std::string`) as overlapping memcpy: a
  # known false positive of that compiler.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(QV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One static library per subsystem folder; every .cpp of the folder belongs to it.
function(qv_subsystem_library target)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_src)
    add_library(${target} STATIC ${_src})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    qv_set_warnings(${target})
    set(QV_LINK_SCOPE PUBLIC PARENT_SCOPE)
  else()
    # A subsystem whose routines have not been written yet links as nothing.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    set(QV_LINK_SCOPE INTERFACE PARENT_SCOPE)
  endif()
endfunction()
