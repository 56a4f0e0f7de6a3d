// A fresh folder under /tmp for a test's files, removed with what it holds (one level).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zefo-render-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        // rmdir takes only an empty folder, so the files go first. A subfolder that still holds
        // files stays, so a test empties its own.
        for (const std::string& name : names()) std::remove((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    // The order is whatever readdir gives: sort before comparing several names. A folder that
    // can't be opened gives an empty list.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    std::string path;
};
