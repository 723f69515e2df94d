' both_builds.vbs: the Quorvale14 and Quorvale15 builds registered side by side, used from one
' script. They share no ProgID, class or interface, and differ in one member: the 1.4 build
' counts the entries of a company's AP table (GetNrOfAPItems), the 1.5 build counts recorded
' AP demands and forecasts separately (GetNrOfAPDemandItems, GetNrOfAPForecastItems).
'
'   cscript //nologo both_builds.vbs
Option Explicit

Dim v14 : Set v14 = CreateObject("Quorvale14.DORIrado")
Dim v15 : Set v15 = CreateObject("Quorvale15.DORIrado.1") ' the versioned ProgID works as well

Dim obj
For Each obj In Array(v14, v15)
  ' One key recorded three times, a second key with nothing to count. The 1.5 counters count
  ' the calls after which the key's quantity is non-zero.
  obj.AddAPRequirement 7, Array("K1", "X"), 1.5, 0
  obj.AddAPRequirement 7, Array("K1", "X"), 2.5, 4
  obj.AddAPRequirement 7, Array("K1", "X"), 1, 0
  obj.AddAPRequirement 7, Array("K2", "Y"), 0, 0
Next

WScript.Echo "Quorvale14: GetNrOfAPItems(7) = " & v14.GetNrOfAPItems(7) & " (table entries)"
WScript.Echo "Quorvale15: GetNrOfAPDemandItems(7) = " & v15.GetNrOfAPDemandItems(7) & _
             ", GetNrOfAPForecastItems(7) = " & v15.GetNrOfAPForecastItems(7) & " (calls)"

' The same checksum from either build.
WScript.Echo "CRC(""Hello""): Quorvale14 " & CreateObject("Quorvale14.VexFunctions").CRC("Hello") & _
             ", Quorvale15 " & CreateObject("Quorvale15.VexFunctions.1").CRC("Hello")
