// A fresh folder under the system's temporary directory, removed with everything in it.
#ifndef ZVT_TESTS_TEMP_DIR_H
#define ZVT_TESTS_TEMP_DIR_H

#include <string>

namespace zvt_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole content of a file, empty when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace zvt_test

#endif
