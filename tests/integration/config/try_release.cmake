# Configures the project afresh in a scratch folder as a release build with one test-only
# option on (or with a test-only order key), and checks that configure refuses it with the
# expected sentence.
#   cmake -DSOURCE=<root> -DWORK=<folder> -DGENERATOR=<generator> -DOPTION=<name>
#         [-DORDER_KEY=<key>] -DEXPECT=<sentence> -P try_release.cmake
file(REMOVE_RECURSE "${WORK}")
if(NOT DEFINED ORDER_KEY OR ORDER_KEY STREQUAL "")
  set(ORDER_KEY "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA")
endif()
set(option_arg)
if(NOT OPTION STREQUAL "")
  set(option_arg "-D${OPTION}=ON")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G "${GENERATOR}"
          -DCORVANTILE_BUILD_TESTS=OFF -DCORVANTILE_BUILD_GUI=OFF -DCORVANTILE_RELEASE=ON
          -DCORVANTILE_UPDATE_PUBKEY=release-update-key "-DCORVANTILE_ORDER_PUBKEY=${ORDER_KEY}"
          ${option_arg}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " err_flat "${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "a release build accepted ${OPTION} with the order key ${ORDER_KEY}")
endif()
string(FIND "${err_flat}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configure refused ${OPTION} without the sentence\n  ${EXPECT}\n${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
