// The floor of a command-line run: a bare renameat2 loop over the pairs of a
// file ("old\tnew" lines), inside one folder. What any program renaming the
// same files in the same order cannot do without. With "checked", as on a
// card whose file system refuses the flag that keeps a rename from
// replacing: the folder listed once (where the files are must be known),
// then each new name looked up, to be free, and the rename made.
//
//   rename_loop FOLDER PAIRS [checked]
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4)
        return 2;
    const bool checked = argc == 4 && std::strcmp(argv[3], "checked") == 0;
    const int dir = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::FILE *pairs = std::fopen(argv[2], "r");
    if (dir < 0 || !pairs)
        return 2;
    std::vector<std::pair<std::string, std::string>> all;
    char line[1024];
    while (std::fgets(line, sizeof line, pairs)) {
        char *tab = std::strchr(line, '\t');
        char *end = std::strchr(line, '\n');
        if (!tab || !end)
            continue;
        *tab = *end = '\0';
        all.emplace_back(line, tab + 1);
    }
    std::fclose(pairs);
    int failed = 0;
    if (checked) {
        if (DIR *list = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
            while (::readdir(list)) {
            }
            ::closedir(list);
        }
        struct stat st;
        for (const auto &[from, to] : all)
            failed += ::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                      ::renameat2(dir, from.c_str(), dir, to.c_str(), 0) != 0;
    } else {
        for (const auto &[from, to] : all)
            failed += ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) != 0;
    }
    ::close(dir);
    return failed == 0 ? 0 : 1;
}
