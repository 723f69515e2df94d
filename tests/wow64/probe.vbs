' probe.vbs: which builds this host (64-bit or 32-bit cscript) reaches, and how.
'   cscript //nologo probe.vbs TAG CLSID14 CLSID15
' One line per build: "TAG Quorvale<B> progid=<error> class=<error> crc=<checksum or error>":
' the VexFunctions class by its ProgID (late bound call) and by its class identifier. Error 0
' means it worked; 429 is "cannot create object". Script errors are caught and printed, since
' a script error may otherwise print nothing.
Option Explicit
On Error Resume Next
Dim tag : tag = WScript.Arguments(0)
Dim builds : builds = Array("Quorvale14", "Quorvale15")
Dim i, build, clsid, o, line, crc
For i = 0 To 1
  build = builds(i)
  clsid = WScript.Arguments(i + 1)
  Err.Clear
  Set o = Nothing
  Set o = CreateObject(build & ".VexFunctions")
  line = tag & " " & build & " progid=" & Err.Number
  crc = "none"
  If Err.Number = 0 Then
    crc = o.CRC("Hello")
    If Err.Number <> 0 Then crc = "error" & Err.Number
  End If
  Err.Clear
  Set o = Nothing
  Set o = GetObject("new:{" & clsid & "}")
  line = line & " class=" & Err.Number
  If Err.Number = 0 Then
    If o.CRC("Hello") <> crc Then crc = crc & "/differs"
  End If
  WScript.Echo line & " crc=" & crc
Next
