/* tuklist: lists the entries of a tuk archive (also a self-extracting program) through libtuk:
 * each entry's stored name and original size, one per line, separated by a tab. With -t it
 * tests every entry; with -x it extracts every entry into the current directory, refusing names
 * that would reach outside it. Exits 0 when every entry was fine, 1 otherwise, 2 on misuse. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <tuk/tuk.h>
#include <unistd.h>

/* A name is safe when it is relative, has no drive prefix, and no component is "..". Stored
 * names may use either separator; path holds the name with '/' separators on success. */
static int safe_name(const tuk_entry* e, char* path) {
    if (e->name_length == 0 || strlen(e->name) != e->name_length) return 0;
    if (e->name[0] == '/' || e->name[0] == '\\') return 0;
    if (e->name_length >= 2 && e->name[1] == ':') return 0;
    for (size_t i = 0; i <= e->name_length; ++i) path[i] = e->name[i] == '\\' ? '/' : e->name[i];
    for (const char* c = path; c != NULL; c = strchr(c, '/')) {
        if (*c == '/') ++c;
        size_t n = strcspn(c, "/");
        if (n == 0 || (n == 2 && c[0] == '.' && c[1] == '.') || (n == 1 && c[0] == '.')) return 0;
    }
    return 1;
}

/* Opens path below dir for writing: each directory on the way is made when missing and entered
 * without following links, and the file itself is no link either. -1 on failure. */
static int create_below(int dir, char* path) {
    int at = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char* name = path;
    for (char* slash; at >= 0 && (slash = strchr(name, '/')) != NULL; name = slash + 1) {
        *slash = '\0';
        if (mkdirat(at, name, 0777) != 0 && errno != EEXIST) {
            close(at);
            return -1;
        }
        int next = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        *slash = '/';
        close(at);
        at = next;
    }
    if (at < 0) return -1;
    int fd = openat(at, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    close(at);
    return fd;
}

int main(int argc, char** argv) {
    int mode = 0;
    if (argc == 3 && (strcmp(argv[1], "-x") == 0 || strcmp(argv[1], "-t") == 0))
        mode = argv[1][1];
    else if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: tuklist [-x | -t] ARCHIVE\n");
        return 2;
    }
    const char* archive_path = argv[argc - 1];
    tuk_archive* archive;
    int status = tuk_archive_open_path(&archive, archive_path);
    if (status != TUK_OK) {
        fprintf(stderr, "tuklist: %s: %s\n", archive_path, tuk_strerror(status));
        return 1;
    }
    int failed = 0;
    tuk_entry e;
    while ((status = tuk_archive_next(archive, &e)) == TUK_OK) {
        if (mode == 0) {
            printf("%s\t%lu\n", e.name, (unsigned long)e.original_size);
            continue;
        }
        if (mode == 't') {
            status = tuk_entry_test(archive, &e);
        } else {
            char path[TUK_NAME_MAX + 1];
            if (!safe_name(&e, path)) {
                fprintf(stderr, "tuklist: %s: unsafe name, skipped\n", e.name);
                failed = 1;
                continue;
            }
            int fd = create_below(AT_FDCWD, path);
            if (fd < 0) {
                fprintf(stderr, "tuklist: %s: %s\n", path, strerror(errno));
                failed = 1;
                continue;
            }
            status = tuk_entry_read_fd(archive, &e, fd);
            if (close(fd) != 0 && status == TUK_OK) status = TUK_ERR_WRITE;
        }
        if (status == TUK_OK) {
            printf("%s: ok\n", e.name);
        } else {
            fprintf(stderr, "tuklist: %s: %s\n", e.name, tuk_strerror(status));
            failed = 1;
        }
    }
    if (status != TUK_END) {
        fprintf(stderr, "tuklist: %s: %s\n", archive_path, tuk_strerror(status));
        failed = 1;
    }
    tuk_archive_close(archive);
    return failed;
}
