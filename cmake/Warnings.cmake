# Warnings for our own targets only; third-party headers come in as system includes.
function(corvantile_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                         -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough
                         -Wsuggest-override -Wold-style-cast -Wmissing-declarations
                         -Woverloaded-virtual -Wduplicated-cond -Wlogical-op)
  if(CORVANTILE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One library target per source folder: corvantile_area(<name> SOURCES ... DEPS ...)
function(corvantile_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(cv_${name} STATIC ${A_SOURCES})
  target_include_directories(cv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(cv_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  corvantile_warnings(cv_${name})
endfunction()
