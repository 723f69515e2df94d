# cmake -DSUFFIX=<build> -DINPUT=<widl output> -DOUTPUT=<file> -P suffix_idl_names.cmake
#
# Appends the build number to every name of a build's interfaces and classes in a widl
# header or identifier file (IDORIrado -> IDORIrado15, IID_IDORIrado -> IID_IDORIrado15,
# __IDORIrado_FWD_DEFINED__ -> __IDORIrado15_FWD_DEFINED__, CLSID_VexFunctions ->
# CLSID_VexFunctions15, ...), so test programs can include both builds' declarations in one
# translation unit and link both builds' identifiers without clashes.
file(READ "${INPUT}" text)
string(REGEX REPLACE "(IDORIrado|IVexFunctions|DORIrado|VexFunctions)" "\\1${SUFFIX}" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
