// SPDX-License-Identifier: MIT
// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Creates a uniquely named folder under the system's temporary directory and deletes it again when
// the object goes out of scope. If mkdtemp fails the path stays empty, and the destructor then has
// nothing to remove.
class SQLiteTestFolder {
public:
    SQLiteTestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nb_store_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~SQLiteTestFolder() {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    SQLiteTestFolder(const SQLiteTestFolder&) = delete;
    SQLiteTestFolder& operator=(const SQLiteTestFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
