// Safe writing of one output file of a command.
//
// A regular file is written under a temporary name in the output's folder
// and renamed over the output only by Commit(), after its bytes reached the
// disk; a run that ends without Commit() removes only that temporary file,
// so the output path keeps whatever it held before. Outputs that are not
// regular files (standard output "-", a pipe, a device) are written in place
// and never removed. Without -y the final rename never replaces a file that
// appeared at the output meanwhile. Temporary files that killed runs left in
// the folder are removed (or, while that is uncertain, named). An output that is one of the inputs
// (the same file, also through a symlink or a hard link) is refused before anything is opened for
// writing, and an existing regular file is replaced only when the caller allows it (-y).
//
// Use:
//   OutputFile out(path, overwrite, {input});  // checks, throws Failure
//   ... open the inputs, check what they hold ...
//   Writer w(out.Create());   // the path to write (the temporary file)
//   ... write, close w ...
//   out.Commit();             // also after a run that reports failure but
//                             // must keep its output (decode --keep-going)
#pragma once

#include <string>
#include <vector>

namespace zrv::tool {

class OutputFile {
 public:
  // `inputs` are the paths the run reads ("-" is standard input). Throws
  // Failure when the output is one of them, or exists and `overwrite` is
  // false.
  OutputFile(const std::string& path, bool overwrite, const std::vector<std::string>& inputs);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The path to open for writing ("-" for standard output): a fresh
  // temporary file beside the output, or the output itself when it is not
  // a regular file. Throws Failure when the folder takes no new file.
  const std::string& Create();
  // Flushes the written file to the disk and gives it the output's name.
  // Call once the writer has closed the file. Without `overwrite`, fails
  // (naming the output) when a file appeared at that name meanwhile.
  void Commit();
  // Throws Failure for an AVI output of `command` that cannot be sought:
  // standard output, a pipe, a socket, a character device other than a null
  // device.
  void RequireSeekable(const std::string& command) const;

  // The output as named on the command line, for messages.
  const std::string& path() const { return path_; }
  // True for standard output, a pipe or a device: written in place.
  bool inPlace() const { return inPlace_; }
  bool isStdout() const { return path_ == "-"; }

 private:
  std::string path_;    // as given
  std::string target_;  // the file renamed over: the output, or its symlink's target
  std::string temp_;    // the file written, while not committed
  std::string writing_;
  bool inPlace_ = false;
  bool created_ = false;
  bool committed_ = false;
  bool keepMode_ = false;
  bool overwrite_ = false;
  bool unseekable_ = false;
  int lock_ = -1;  // the temporary file, locked while the run lives
  unsigned mode_ = 0;
};

}  // namespace zrv::tool
