' A Quorvale15 object from VBScript:  cscript //nologo hello.vbs
Option Explicit
Dim dor
On Error Resume Next
Set dor = CreateObject("Quorvale15.DORIrado")
If Err.Number <> 0 Then
  WScript.Echo "Quorvale15 is not registered (error 0x" & Hex(Err.Number) & "): run register.cmd"
  WScript.Quit 1
End If
dor.AddAPRequirement 7, Array("K1", "X"), 10, 2.5
If Err.Number <> 0 Then
  WScript.Echo "AddAPRequirement failed: 0x" & Hex(Err.Number)
  WScript.Quit 1
End If
On Error GoTo 0

Dim keys, demands, forecasts
dor.ReadAPRequirements 7, keys, demands, forecasts
WScript.Echo "AP demand items of company 7: " & dor.GetNrOfAPDemandItems(7)
WScript.Echo keys(0, 0) & "/" & keys(1, 0) & ": demand " & demands(0) & ", forecast " & forecasts(0)
