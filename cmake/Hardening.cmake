# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags (dpkg-buildflags with hardening=+all) for every
# target: position-independent executables, full RELRO (bind now), fortified
# C library calls and the stack protector. Sanitizer and fuzzing builds go
# without them: fortification and the sanitizers do not mix.
option(QUENDREL_HARDENING "Build with Debian's hardening flags" ON)

if(QUENDREL_HARDENING AND NOT QUENDREL_SANITIZE AND NOT QUENDREL_TSAN AND NOT QUENDREL_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|amd64|AMD64")
    add_compile_options(-fcf-protection)
  endif()
  # Fortification needs the optimiser; a Debug build goes without it.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
