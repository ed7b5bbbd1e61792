# Configures the project afresh in a scratch folder with the given addresses and checks that
# configure refuses them with the expected sentence, or accepts them and writes the address
# text the program will parse.
#   cmake -DSOURCE=<root> -DWORK=<folder> -DGENERATOR=<generator> -DPRODUCTION=<text>
#         [-DAPP=<text>] -DEXPECT=<sentence the refusal ends with | accepted> -P try_configure.cmake
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G "${GENERATOR}"
          -DCORVANTILE_BUILD_TESTS=OFF -DCORVANTILE_BUILD_GUI=OFF
          "-DCORVANTILE_PRODUCTION_URL=${PRODUCTION}" "-DCORVANTILE_APP_URL=${APP}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " err_flat "${err}")
if(EXPECT STREQUAL "accepted")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configure refused \"${PRODUCTION}\" / \"${APP}\":\n${err}")
  endif()
  file(READ "${WORK}/generated/config/build_settings.hpp" settings)
  set(address "${APP}")
  if(address STREQUAL "")
    set(address "${PRODUCTION}")
  endif()
  string(FIND "${settings}" "kAddressText = \"${address}\";" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the build settings do not hold the address text \"${address}\"")
  endif()
else()
  set(sentence "CORVANTILE_PRODUCTION_URL \"${PRODUCTION}\" is not a web address the program accepts: ${EXPECT}")
  if(status EQUAL 0)
    message(FATAL_ERROR "configure accepted \"${PRODUCTION}\"")
  endif()
  string(FIND "${err_flat}" "${sentence}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "configure refused \"${PRODUCTION}\" without the sentence\n  ${sentence}\n${err}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK}")
