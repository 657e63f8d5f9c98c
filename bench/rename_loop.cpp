// The floor of a command-line run: a bare renameat2 loop over the pairs of a
// file ("old\tnew" lines), inside one folder. What any program renaming the
// same files in the same order cannot do without.
//
//   rename_loop FOLDER PAIRS
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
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
    for (const auto &[from, to] : all)
        failed += ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) != 0;
    ::close(dir);
    return failed == 0 ? 0 : 1;
}
