' Split and merge from a scripting host. Argument: the library name (Quorvale14 or Quorvale15).
' The split's result reaches the script as an array of object references (VT_ARRAY|VT_UNKNOWN,
' the declared type), which a script cannot index but hands back whole to a merge; arrays the
' script builds itself (VARIANT arrays of objects) are accepted by the merges as well.
' Prints "ok" when every check holds (a script error ends the run without it), FAILED and
' exit code 1 at the first check that does not hold.
Option Explicit

Sub Check(ok, what)
  If Not ok Then
    WScript.Echo "FAILED: " & what
    WScript.Quit 1
  End If
End Sub

Dim lib : lib = WScript.Arguments(0)
Dim o : Set o = CreateObject(lib & ".DORIrado")
Dim i
For i = 0 To 9
  o.AddEMRequirement 7, Array("k" & i, "x"), i, 100 + i
Next

Dim parts : parts = o.SplitEMTable(3)
Check VarType(parts) = (vbArray Or 13), "the split hands out an array of object references"
Check o.GetNrOfEMItems(7) = 0, "the split empties this object's EM table"

o.MergeEMTables parts
Check o.GetNrOfEMItems(7) = 10, "merging the split's array restores the table"

' A merge of an array the script builds, the merging object itself included.
Dim other : Set other = CreateObject(lib & ".DORIrado")
other.AddAPRequirement 7, Array("k0", "x"), 1.5, 2.5
o.AddAPRequirement 7, Array("k1", "x"), 1, 1
o.MergeAPTables Array(o, other, other)
Check other.GetNrOfEMItems(7) = 0, "the source keeps no EM entries"
o.MergeEMTables Array(o)
Check o.GetNrOfEMItems(7) = 10, "merging itself leaves the table as it was"

' An element that is no DORIrado of this build: the merge fails and moves nothing.
Dim source : Set source = CreateObject(lib & ".DORIrado")
source.AddEMRequirement 3, Array("a", "b"), 1, 1
On Error Resume Next
o.MergeEMTables Array(source, CreateObject(lib & ".VexFunctions"))
Dim failure : failure = Err.Number
On Error GoTo 0
' VBScript reports E_INVALIDARG as its error 5, "Invalid procedure call or argument".
Check failure = 5, "a foreign element is an invalid argument (got " & Hex(failure) & ")"
Check source.GetNrOfEMItems(3) = 1, "nothing moved"

' A split whose result the script does not receive (the statement forms) would lose the parts:
' refused with DISP_E_PARAMNOTOPTIONAL, error 449, and nothing moves.
Dim form
For form = 0 To 1
  On Error Resume Next
  If form = 0 Then
    o.SplitEMTable 3
  Else
    Call o.SplitEMTable(3)
  End If
  failure = Err.Number
  On Error GoTo 0
  Check failure = 449, "a split with nowhere to put its result is refused (got " & failure & ")"
  Check o.GetNrOfEMItems(7) = 10, "the refused split moved nothing"
Next

WScript.Echo "ok"
WScript.Quit 0
