' DORIrado and VexFunctions from a scripting host. Argument: the library name (Quorvale14 or
' Quorvale15). Records with Array(...), reads out through by-reference variables and indexes
' the VARIANT arrays they receive, writes the demand files into a temporary folder and reads
' them back, computes checksums, and calls restricted members by name.
' Prints "ok" when every check holds, FAILED and exit code 1 at the first that does not.
Option Explicit

Sub Check(ok, what)
  If Not ok Then
    WScript.Echo "FAILED: " & what
    WScript.Quit 1
  End If
End Sub

Dim lib : lib = WScript.Arguments(0)
Dim o : Set o = CreateObject(lib & ".DORIrado")

' Recording and reading out.
o.AddEMRequirement 5, Array("10", "A", "7"), 10, 20
o.AddEMRequirement 5, Array("10", "A", "7"), 1, 2
o.AddEMRequirement 5, Array("09", "B", 3), 4, 5
Check o.GetNrOfEMItems(5) = 2, "two EM entries"
Check o.nrOfEMSubStrings = 3, "restricted property by name"

Dim keys, dem, frc
o.ReadEMRequirements 5, keys, dem, frc
Check UBound(keys, 1) = 2 And UBound(keys, 2) = 1, "keys are 3 x 2"
Check keys(0, 0) = "09" And keys(1, 0) = "B" And keys(2, 0) = "3", "first item in key order"
Check keys(0, 1) = "10" And keys(2, 1) = "7", "second item"
Check dem(0) = 4 And dem(1) = 11 And frc(1) = 22, "summed quantities"

' A company without a record leaves the variables alone.
Dim untouched : untouched = "before"
o.ReadEMRequirements 99, untouched, dem, frc
Check untouched = "before", "no record: outputs untouched"

' Restricted members by name; an omitted optional count arrives as DISP_E_PARAMNOTFOUND.
o.InitEMCountTable 6
Check o.nrOfEMSubStrings = -2147352572, "omitted iNrOfSubKeys"
o.InitAPCountTable 6, 2
o.AddRoughAPData 6, "K" & Chr(1) & "X" & Chr(1), 2.5, 1
Dim rk, rd, rf
o.GetRoughAPData 6, rk, rd, rf
Check rk(0) = "K" & Chr(1) & "X" & Chr(1) And rd(0) = 2.5 And rf(0) = 1, "rough AP data"

' The export into a temporary folder.
Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
Dim folder : folder = fso.BuildPath(fso.GetSpecialFolder(2), fso.GetTempName())
fso.CreateFolder folder
o.AddAPRequirement 7, Array("K1", "X"), 10, 0
o.AddAPRequirement 7, Array("K1", "Y"), 2.5, 3
o.AddAPRequirement 7, Array("K2", "X"), 0, 1
o.AddAPRequirement 7, Array("K2", "Y"), 0.000001, 0
o.AddAPRequirement 7, Array("K2", "Z"), 1250000, 0
o.AddAPRequirement 7, Array("K3", "X"), -4, 0
o.AddAPRequirement 7, Array("K3", "Y"), 0.75, 0
Dim names, firsts, lasts, done
done = o.WriteAPDemand(7, 2, folder, "dem.txt", names, firsts, lasts)
Check UBound(names) = 1 And names(0) = "dem0.txt" And names(1) = "dem1.txt", "file names"
Check firsts(0) = "K1" And firsts(1) = "K3" And lasts(0) = "K2" And lasts(1) = "K3", "keys"
Check Abs(done - 1250009.250001) < 0.0000001, "total " & done
Dim text : text = fso.OpenTextFile(fso.BuildPath(folder, "dem1.txt")).ReadAll()
Check text = "K3" & Chr(1) & "X" & Chr(1) & "-4" & vbCrLf & "K3" & Chr(1) & "Y" & Chr(1) & "0.75" & vbCrLf, "dem1.txt"
fso.DeleteFolder folder

' A folder that does not exist: the call fails and hands nothing out.
Dim n2 : n2 = "kept"
On Error Resume Next
done = o.WriteAPForecast(7, 2, folder & "\missing", "frc.txt", n2, firsts, lasts)
Dim failure : failure = Err.Number
On Error GoTo 0
Check failure <> 0, "a lost export is reported"
Check n2 = "kept", "and hands out nothing"

' Checksums.
Dim v : Set v = CreateObject(lib & ".VexFunctions")
Check v.CRC("") = 0, "empty"
Check v.CRC("A") = 17850625, "A"
Check v.CRC("abc") = -1646272634, "abc"
Check v.CRC("Hello") = -462239202, "Hello"
Check v.CRC(12345) = 1494342967, "a number converts to its text"

WScript.Echo "ok"
