# The licence texts of what Zeltra builds on or runs, taken when the build is
# configured from the copyright files that the Debian packages install, and
# compiled into the program. A missing file stops the build: the licence
# page must never go out without a text.
#
# Each line: the id the program looks the text up by, then the package whose
# /usr/share/doc/<package>/copyright holds it. The font texts are the
# program's assets "fonts/OFL.txt" and "fonts/LICENSE.txt".
set(ZELTRA_LICENSE_SOURCES
  "qt=qt6-base-dev"
  "qcoro=qcoro-qt6-dev"
  "zstd=libzstd-dev"
  "zlib=zlib1g-dev"
  "libspng=libspng-dev"
  "libdeflate=libdeflate-dev"
  "libheif=libheif-dev"
  "libxkbcommon=libxkbcommon-x11-dev"
  "libxcb=libxcb-xinput-dev"
  "ffmpeg=ffmpeg"
  "fonts/OFL.txt=fonts-noto-mono"
  "fonts/LICENSE.txt=fonts-roboto")

set(_out "${CMAKE_BINARY_DIR}/generated/LicenseTexts.cpp")
set(_delimiter "zt_licence_text")
set(_code "// Generated from the Debian packages' copyright files; do not edit.\n")
string(APPEND _code "#include \"app/Licenses.h\"\n\nnamespace zt {\n\n")
string(APPEND _code "const std::vector<std::pair<const char *, const char *>> &bundledLicenseTexts() {\n")
string(APPEND _code "  static const std::vector<std::pair<const char *, const char *>> texts{\n")
foreach(_entry IN LISTS ZELTRA_LICENSE_SOURCES)
  string(REPLACE "=" ";" _pair "${_entry}")
  list(GET _pair 0 _id)
  list(GET _pair 1 _package)
  set(_file "/usr/share/doc/${_package}/copyright")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR
      "The licence text of '${_id}' is missing: ${_file} does not exist.\n"
      "Install the Debian package '${_package}' (bash scripts/setup.sh installs every package the build needs).")
  endif()
  file(READ "${_file}" _text)
  string(FIND "${_text}" ")${_delimiter}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_file} contains the text delimiter ${_delimiter}; choose another one")
  endif()
  string(APPEND _code "      {\"${_id}\", R\"${_delimiter}(${_text})${_delimiter}\"},\n")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
endforeach()
string(APPEND _code "  };\n  return texts;\n}\n\n}  // namespace zt\n")
# Rewritten only when it changes, so a reconfigure rebuilds nothing.
set(_old "")
if(EXISTS "${_out}")
  file(READ "${_out}" _old)
endif()
if(NOT _old STREQUAL _code)
  file(WRITE "${_out}" "${_code}")
endif()
target_sources(zeltra_app PRIVATE "${_out}")
