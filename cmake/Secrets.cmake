# Keys and constants of the content cipher, the whole-file scramble, the file checksum and the
# session join routine. They are settings with fixed defaults: the game and the content tool read
# the same values from one generated header, so data written by one always loads in the other.

# Data-file strings: a 64-bit block cipher of the TEA family under a 128-bit key.
set(VELKARO_CIPHER_KEY0   "0x6B2E91D4" CACHE STRING "Data-file cipher key, word 0")
set(VELKARO_CIPHER_KEY1   "0x1F84C35A" CACHE STRING "Data-file cipher key, word 1")
set(VELKARO_CIPHER_KEY2   "0xA7D0265E" CACHE STRING "Data-file cipher key, word 2")
set(VELKARO_CIPHER_KEY3   "0x3C59F8B1" CACHE STRING "Data-file cipher key, word 3")
set(VELKARO_CIPHER_DELTA  "0x9E3779B9" CACHE STRING "Data-file cipher round constant")
set(VELKARO_CIPHER_CYCLES "32"         CACHE STRING "Data-file cipher cycles (two rounds each)")

# Whole-file byte scramble of sound samples and the credits text.
set(VELKARO_SCRAMBLE_KEY  "0x5D1B7A93" CACHE STRING "Whole-file scramble key")

# File checksum: MSB-first table CRC-32 polynomial.
set(VELKARO_CHECKSUM_POLY "0x04C11DB7" CACHE STRING "File checksum polynomial")

# Session join routine: 128-bit key, round constant and the two build words a peer must match.
set(VELKARO_JOIN_KEY0     "0x2F6A1C83" CACHE STRING "Join routine key, word 0")
set(VELKARO_JOIN_KEY1     "0x9B04E7D2" CACHE STRING "Join routine key, word 1")
set(VELKARO_JOIN_KEY2     "0x51C8A36F" CACHE STRING "Join routine key, word 2")
set(VELKARO_JOIN_KEY3     "0xE4937B18" CACHE STRING "Join routine key, word 3")
set(VELKARO_JOIN_ROUND    "0x61C88647" CACHE STRING "Join routine round constant")
set(VELKARO_BUILD_WORD1   "0x56454C4B" CACHE STRING "Build word 1 checked on join")
set(VELKARO_BUILD_WORD2   "0x00010001" CACHE STRING "Build word 2 checked on join")

# Salt of the score-submission code.
set(VELKARO_SCORE_SALT    "qv7Rk2wd" CACHE STRING "Score submission salt (letters and digits)")

foreach(v VELKARO_CIPHER_KEY0 VELKARO_CIPHER_KEY1 VELKARO_CIPHER_KEY2 VELKARO_CIPHER_KEY3
          VELKARO_CIPHER_DELTA VELKARO_SCRAMBLE_KEY VELKARO_CHECKSUM_POLY
          VELKARO_JOIN_KEY0 VELKARO_JOIN_KEY1 VELKARO_JOIN_KEY2 VELKARO_JOIN_KEY3
          VELKARO_JOIN_ROUND VELKARO_BUILD_WORD1 VELKARO_BUILD_WORD2)
  string(LENGTH "${${v}}" len)
  if(NOT ${v} MATCHES "^0x[0-9A-Fa-f]+$" OR len GREATER 10)
    message(FATAL_ERROR "${v} must be a 32-bit hexadecimal number like 0x1234ABCD, not '${${v}}'")
  endif()
endforeach()
if(NOT VELKARO_CIPHER_CYCLES MATCHES "^[1-9][0-9]?$")
  message(FATAL_ERROR "VELKARO_CIPHER_CYCLES must be 1..99, not '${VELKARO_CIPHER_CYCLES}'")
endif()
if(NOT VELKARO_SCORE_SALT MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "VELKARO_SCORE_SALT must be letters and digits, not '${VELKARO_SCORE_SALT}'")
endif()

set(VELKARO_SECRETS_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VELKARO_SECRETS_DIR}/secrets)
if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/Secrets.h.in)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/Secrets.h.in ${VELKARO_SECRETS_DIR}/secrets/Secrets.h @ONLY)
endif()
add_library(velkaro_secrets INTERFACE)
target_include_directories(velkaro_secrets INTERFACE ${VELKARO_SECRETS_DIR})
