' sample_host.vbs: a scripting host driving the Quorvale15 build by late binding.
'
'   cscript //nologo sample_host.vbs <requirements.tsv> <output folder>
'
' Reads the sample requirements (tab-separated: kind, company, key sub-strings joined by "|",
' demand, forecast), records them in a DORIrado object, prints item counts and totals, splits
' the EM tables over three objects and merges them back, writes demand and forecast files for
' every company into the output folder and prints checksums of a few strings.
'
' What a script host should know:
' - A VBScript array (Array(...), Split(...)) reaches the component as an array of VARIANTs;
'   the component takes it wherever an array of strings is declared.
' - Outputs declared as [out] arrays are filled through plain variables passed by reference;
'   they come back as arrays of VARIANTs, which a script can index.
' - Results declared as return values keep their declared types: GetCompanies returns an
'   array of Long, SplitEMTable an array of object references. VBScript indexes only arrays
'   of VARIANTs, so a script cannot read their elements (Wine's VBScript does not even take
'   their UBound or walk them with For Each). A script keeps its own list of companies and
'   hands the split's array back to a merge whole.
Option Explicit

Const FILES_WANTED = 4
Const SPLIT_PARTS = 3

If WScript.Arguments.Count < 2 Then
  WScript.Echo "usage: cscript //nologo sample_host.vbs <requirements.tsv> <output folder>"
  WScript.Quit 2
End If

Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
Dim dataFile : dataFile = fso.GetAbsolutePathName(WScript.Arguments(0))
Dim outDir : outDir = fso.GetAbsolutePathName(WScript.Arguments(1))
If Not fso.FolderExists(outDir) Then fso.CreateFolder outDir

' Numbers in the data use "." as decimal point; CDbl and FormatNumber follow the user's locale.
Dim decimalPoint : decimalPoint = Mid(CStr(0.5), 2, 1)

Function ToDouble(text)
  ToDouble = CDbl(Replace(text, ".", decimalPoint))
End Function

Function Fixed2(x)
  Fixed2 = Replace(FormatNumber(x, 2, -1, 0, 0), decimalPoint, ".")
End Function

Function KeyOrDash(key)
  If Len(key) = 0 Then KeyOrDash = "-" Else KeyOrDash = key
End Function

' ---- Record every requirement -----------------------------------------------------------
Dim dor : Set dor = CreateObject("Quorvale15.DORIrado")
Dim companies : Set companies = CreateObject("Scripting.Dictionary") ' first-seen order
Dim source : Set source = fso.OpenTextFile(dataFile, 1)
Dim line, fields, company, nEM, nAP
Do Until source.AtEndOfStream
  line = source.ReadLine
  If Len(line) > 0 And Left(line, 1) <> "#" Then
    fields = Split(line, vbTab)
    company = CLng(fields(1))
    If Not companies.Exists(company) Then companies.Add company, True
    If fields(0) = "EM" Then
      dor.AddEMRequirement company, Split(fields(2), "|"), CLng(fields(3)), CLng(fields(4))
      nEM = nEM + 1
    Else
      dor.AddAPRequirement company, Split(fields(2), "|"), ToDouble(fields(3)), ToDouble(fields(4))
      nAP = nAP + 1
    End If
  End If
Loop
source.Close
WScript.Echo "records " & (nEM + nAP) & " (EM " & nEM & ", AP " & nAP & ")"

' GetCompanies lists the companies in the order they were first recorded, the order the
' script saw them in; its result (VarType 8195, vbArray + vbLong) is not readable here.
Dim companyList : companyList = companies.Keys
Dim comps : comps = dor.GetCompanies()
Dim text : text = ""
For Each company In companyList
  text = text & " " & company
Next
WScript.Echo "companies " & companies.Count & ":" & text

' ---- Counts and totals ------------------------------------------------------------------
Dim keys, demands, forecasts, i, demandSum, forecastSum
For Each company In companyList
  dor.ReadEMRequirements company, keys, demands, forecasts
  demandSum = 0 : forecastSum = 0
  For i = 0 To UBound(demands)
    demandSum = demandSum + demands(i)
    forecastSum = forecastSum + forecasts(i)
  Next
  WScript.Echo "company " & company & ": EM items " & dor.GetNrOfEMItems(company) & _
               ", demand " & demandSum & ", forecast " & forecastSum
  WScript.Echo "company " & company & ": AP demand items " & dor.GetNrOfAPDemandItems(company) & _
               ", forecast items " & dor.GetNrOfAPForecastItems(company)

  ' keys(j, i) is sub-string j of item i; demands(i) and forecasts(i) belong to the same item.
  dor.ReadAPRequirements company, keys, demands, forecasts
  demandSum = 0 : forecastSum = 0
  For i = 0 To UBound(demands)
    demandSum = demandSum + demands(i)
    forecastSum = forecastSum + forecasts(i)
  Next
  WScript.Echo "company " & company & ": AP totals demand " & Fixed2(demandSum) & _
               ", forecast " & Fixed2(forecastSum)
Next

' ---- Split the EM tables over three objects and merge them back --------------------------
Function EMTableText(obj, company)
  Dim keys, demands, forecasts, i, j, text
  obj.ReadEMRequirements company, keys, demands, forecasts
  For i = 0 To UBound(demands)
    For j = 0 To UBound(keys, 1)
      text = text & keys(j, i) & "|"
    Next
    text = text & demands(i) & "|" & forecasts(i) & vbLf
  Next
  EMTableText = text
End Function

Dim before : Set before = CreateObject("Scripting.Dictionary")
For Each company In companyList
  before.Add company, EMTableText(dor, company)
Next

' The split empties this object's EM tables; the new objects live only in the array.
Dim parts : parts = dor.SplitEMTable(SPLIT_PARTS)
Dim remaining : remaining = 0
For Each company In companyList
  remaining = remaining + dor.GetNrOfEMItems(company)
Next
WScript.Echo "after the split this object holds " & remaining & " EM items"

dor.MergeEMTables parts
parts = Empty ' releases the (now empty) split objects

Dim unchanged : unchanged = True
For Each company In companyList
  If EMTableText(dor, company) <> before(company) Then unchanged = False
Next
If unchanged Then
  WScript.Echo "split into " & SPLIT_PARTS & " and merged back: EM tables unchanged"
Else
  WScript.Echo "split into " & SPLIT_PARTS & " and merged back: EM tables CHANGED"
End If

' ---- Demand and forecast files ----------------------------------------------------------
Dim kind, total, names, firsts, lasts
For Each company In companyList
  For Each kind In Array("demand", "forecast")
    If kind = "demand" Then
      total = dor.WriteAPDemand(company, FILES_WANTED, outDir, "c" & company & "_demand.txt", _
                                names, firsts, lasts)
    Else
      total = dor.WriteAPForecast(company, FILES_WANTED, outDir, "c" & company & "_forecast.txt", _
                                  names, firsts, lasts)
    End If
    For i = 0 To UBound(names)
      WScript.Echo "  " & names(i) & "  first " & KeyOrDash(firsts(i)) & "  last " & KeyOrDash(lasts(i))
    Next
    WScript.Echo "company " & company & ": " & kind & " files " & (UBound(names) + 1) & _
                 ", total " & Fixed2(total)
  Next
Next

' ---- Checksums --------------------------------------------------------------------------
Dim vex : Set vex = CreateObject("Quorvale15.VexFunctions")
For Each text In Array("Hello", "abc", "12345", "ART-0042", "W03")
  WScript.Echo "CRC(""" & text & """) = " & vex.CRC(text)
Next

WScript.Echo "files written to " & outDir
