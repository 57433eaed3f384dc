// SPDX-License-Identifier: MIT
// Helpers shared by the utility tests: fixture files and temporary folders.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Gives the tests their fixtures, hex conversion, scratch folders and a way to run shell commands.
// Fixture rows pass from dataDir through readFile and fromHex into HexCase values. The data folder
// is derived from this header's own path at compile time, tests/util/TestSupport.h leading to
// tests/data/util, so the source tree must still be in place when the tests run.
inline std::filesystem::path dataDir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "util";
}

// A file that can't be opened yields an empty string, not an error, so callers should check that
// they got data.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string fromHex(const std::string& hex) {
    std::string out;
    // Stops before an unpaired last digit: "4a5" gives the single byte 4A. A pair such as "zz"
    // makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would shift to a negative index into kHex.
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Rows of "hex<TAB>hex-or-dash" fixture files.
struct HexCase {
    std::string input;
    // A dash in the file gives nullopt, while nothing after the tab gives an empty string.
    std::optional<std::string> expected;
};

inline std::vector<HexCase> readHexCases(const std::string& name) {
    std::vector<HexCase> cases;
    std::istringstream in(readFile(dataDir() / name));
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        HexCase c;
        c.input = fromHex(line.substr(0, tab));
        std::string rest = line.substr(tab + 1);
        if (rest != "-")
            c.expected = fromHex(rest);
        cases.push_back(std::move(c));
    }
    return cases;
}

// A fresh folder under the system temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        for (;;) {
            m_path = std::filesystem::temp_directory_path() /
                     ("nb_util_" + std::to_string(rd()) + std::to_string(rd()));
            std::error_code ec;
            // True only when the folder was newly made, so a name already in use leads to another
            // draw.
            if (std::filesystem::create_directory(m_path, ec))
                break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// Runs a shell command and returns its standard output; nullopt when it could
// not run or exited with a failure.
inline std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    size_t n;
    // Appending by count keeps NUL bytes in the output.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int status = pclose(pipe);
    if (status != 0)
        return std::nullopt;
    return out;
}

inline bool haveProgram(const std::string& name) {
    // The output is discarded; has_value() reflects the exit status alone.
    return runCommand("command -v " + name + " >/dev/null 2>&1").has_value();
}

} // namespace testsupport
