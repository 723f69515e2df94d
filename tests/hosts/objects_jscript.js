// DORIrado from a JScript host. Argument: the library name (Quorvale14 or Quorvale15).
// JScript arrays reach the server as objects with a `length` and numbered members; the server
// reads them wherever an array of strings or of objects goes in. JScript cannot receive [out]
// arguments, so the keys recorded here are checked by merging them with the same keys given
// whole (AddRoughEMData): equal keys fall together, so the merged count proves each key.
// Prints "ok" when every check holds, FAILED and exit code 1 at the first that does not.
var lib = WScript.Arguments(0);
var SEP = String.fromCharCode(1);
var TYPE_MISMATCH = 0x80020005 | 0;

function check(ok, what) {
  if (!ok) {
    WScript.Echo("FAILED: " + what);
    WScript.Quit(1);
  }
}

function failureOf(call) {
  try {
    call();
  } catch (e) {
    return e.number | 0;
  }
  return 0;
}

// Recording with JScript arrays: strings and numbers as sub-strings, equal keys summed.
var a = new ActiveXObject(lib + ".DORIrado");
a.AddEMRequirement(5, ["K1", "X"], 10, 20);
a.AddEMRequirement(5, ["K1", "X"], 1, 2);
a.AddEMRequirement(5, ["K2", 7], 4, 5);
check(a.GetNrOfEMItems(5) == 2, "equal keys summed");
check(a.nrOfEMSubStrings == 2, "sub-string count from the first JScript array");
a.AddAPRequirement(6, ["P", "Q", "R"], 2.5, 1);
check(a.nrOfAPSubStrings == 3, "AP sub-string count");

// The same keys given whole, in another object; merging both with a JScript array of objects
// leaves two entries only if the JScript arrays made exactly these keys.
var b = new ActiveXObject(lib + ".DORIrado");
b.InitEMCountTable(5, 2);
b.AddRoughEMData(5, "K1" + SEP + "X" + SEP, 1, 1);
b.AddRoughEMData(5, "K2" + SEP + "7" + SEP, 1, 1);
var c = new ActiveXObject(lib + ".DORIrado");
c.MergeEMTables([a, b]);
check(c.GetNrOfEMItems(5) == 2, "merged keys are the recorded ones");
check(a.GetNrOfEMItems(5) == 0 && b.GetNrOfEMItems(5) == 0, "the sources are emptied");
c.MergeAPTables([a]);
check(c.nrOfAPSubStrings == 3 && a.nrOfAPSubStrings == 3, "AP merge from a JScript array");

// A sparse array: the missing member counts as an empty sub-string.
var sparse = [];
sparse[1] = "X";
c.AddEMRequirement(8, sparse, 1, 1);
c.AddRoughEMData(8, SEP + "X" + SEP, 1, 1);
check(c.GetNrOfEMItems(8) == 1, "a hole is an empty sub-string");

// Objects that are no arrays are still refused, and change nothing.
check(failureOf(function () { c.AddEMRequirement(9, {}, 1, 1); }) == TYPE_MISMATCH,
      "a plain object is a type mismatch");
check(failureOf(function () { c.MergeEMTables(b); }) == TYPE_MISMATCH,
      "a single object is a type mismatch");
// Objects whose length is no element count, or counts more than an array can hold, are refused
// before anything is allocated: with NaN the platform's conversion would make the largest long.
var lengths = [0 / 0, 1 / 0, -1 / 0, -1, 1.5, 2147483647, 268435456, 4294967296, "many"];
for (var i = 0; i < lengths.length; ++i) {
  check(failureOf(function () { c.AddEMRequirement(9, { length: lengths[i], 0: "A" }, 1, 0); }) ==
        TYPE_MISMATCH, "length " + lengths[i] + " is a type mismatch");
}
check(c.GetNrOfEMItems(9) == 0, "nothing recorded by a refused call");

// The checksum needs no arrays.
check(new ActiveXObject(lib + ".VexFunctions").CRC("Hello") == -462239202, "checksum");

WScript.Echo("ok");
