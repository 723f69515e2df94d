# Every version number a release carries, in one place:
#   QUORVALE_VERSION          the product: the kit (README, CMake package, ZIP name) and the
#                             MSIs' ProductVersion
#   QUORVALE_FILE_VERSION_15  version resource of Quorvale15.dll (FILEVERSION and PRODUCTVERSION)
#   QUORVALE_FILE_VERSION_14  version resource of Quorvale14.dll
# The MSIs' File table carries the two file versions; installer tests read them back and
# compare them with the version resources of the DLLs themselves.
set(QUORVALE_VERSION 1.5.0)
set(QUORVALE_FILE_VERSION_15 1.5.0.1)
set(QUORVALE_FILE_VERSION_14 1.4.0.19)

# The newest build's file version starts with the product version, so the two cannot drift.
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" quorvale_v15_product "${QUORVALE_FILE_VERSION_15}")
if(NOT quorvale_v15_product STREQUAL QUORVALE_VERSION)
  message(FATAL_ERROR "Quorvale15's file version ${QUORVALE_FILE_VERSION_15} does not start "
                      "with the product version ${QUORVALE_VERSION}")
endif()
