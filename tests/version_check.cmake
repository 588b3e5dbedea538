# The version in CMakeLists.txt is the one that debian/changelog, CHANGELOG.md
# and the manual pages name.  Run as
#   cmake -DVERSION=X.Y.Z -DSOURCE_DIR=... -P version_check.cmake
set(failures "")

# debian/changelog: the first line, "iso2022kr-iconv (EPOCH:UPSTREAM-REVISION) ...".
file(STRINGS "${SOURCE_DIR}/debian/changelog" debian_head LIMIT_COUNT 1)
if(debian_head MATCHES "^[^ ]+ \\(([0-9]+:)?([^)]+)-[^-)]+\\)")
  set(debian_version "${CMAKE_MATCH_2}")
else()
  set(debian_version "(no version in: ${debian_head})")
endif()
if(NOT debian_version STREQUAL VERSION)
  string(APPEND failures "  debian/changelog: ${debian_version}\n")
endif()

# CHANGELOG.md: the first version heading, "## X.Y.Z ...".
file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" headings REGEX "^## ")
list(GET headings 0 newest)
if(newest MATCHES "^## ([0-9][^ ]*)")
  set(changelog_version "${CMAKE_MATCH_1}")
else()
  set(changelog_version "(no version in: ${newest})")
endif()
if(NOT changelog_version STREQUAL VERSION)
  string(APPEND failures "  CHANGELOG.md: ${changelog_version}\n")
endif()

# Manual pages: the source field of .TH, "iso2022kr-iconv X.Y.Z".
file(GLOB pages "${SOURCE_DIR}/host/man/*.3" "${SOURCE_DIR}/tools/*.1")
foreach(page IN LISTS pages)
  file(STRINGS "${page}" th REGEX "^\\.TH ")
  if(th STREQUAL "")
    continue()   # a .so link to another page
  endif()
  if(NOT th MATCHES "\"iso2022kr-iconv ${VERSION}\"")
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${page}")
    string(APPEND failures "  ${name}: ${th}\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The project's version is ${VERSION}, but\n${failures}")
endif()
message(STATUS "debian/changelog, CHANGELOG.md and the manual pages name ${VERSION}")
