# Keys and constants of the content cipher, the whole-file scramble, the file checksum and the
# session join routine. They are settings with fixed defaults: the game and the content tool read
# the same values from one generated header, so data written by one always loads in the other.

set(VELKARO_SECRETS_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VELKARO_SECRETS_DIR}/secrets)
if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/Secrets.h.in)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/Secrets.h.in ${VELKARO_SECRETS_DIR}/secrets/Secrets.h @ONLY)
endif()
add_library(velkaro_secrets INTERFACE)
target_include_directories(velkaro_secrets INTERFACE ${VELKARO_SECRETS_DIR})
