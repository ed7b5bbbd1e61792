# Configures the project afresh in a scratch folder with the given order key and checks that
# configure refuses it with the key's sentence.
#   cmake -DSOURCE=<root> -DWORK=<folder> -DGENERATOR=<generator> -DKEY=<text> -P try_order_key.cmake
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G "${GENERATOR}"
          -DCORVANTILE_BUILD_TESTS=OFF -DCORVANTILE_BUILD_GUI=OFF "-DCORVANTILE_ORDER_PUBKEY=${KEY}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " err_flat "${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "configure accepted the order key \"${KEY}\"")
endif()
set(sentence "CORVANTILE_ORDER_PUBKEY must be an Ed25519 public key written as 43 base64url characters without padding, not all zero")
string(FIND "${err_flat}" "${sentence}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configure refused \"${KEY}\" without the sentence\n  ${sentence}\n${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
