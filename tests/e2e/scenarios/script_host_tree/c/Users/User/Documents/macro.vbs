WScript.Echo "macro"
