// Gantry's file step: the product's main executable moves up one folder, and the filter driver
// files are copied into the system drivers folder.
#pragma once

namespace gantry {

class FileInstaller {
 public:
  FileInstaller() = default;
  FileInstaller(const FileInstaller&) = delete;
  FileInstaller& operator=(const FileInstaller&) = delete;

  static FileInstaller& GetInstance();

  // <exe>\Varnholt.exe to the parent folder of <exe>, replacing what is there.
  void MoveMainExecutable();
  // 64-bit Windows: "DravikX64.sys" with file-system redirection off (so that it lands in the
  // real System32\drivers); 32-bit: "RaVadIze.sys", then "Dravik.sys". Each overwrites.
  void CopyDriverFiles();

 private:
  void CopyDriverFile(const char16_t* name);
};

}  // namespace gantry
