// Program entry of tuk: hands the command line to the entry routine.
#include "frontend/entry.h"

int main(int argc, char** argv) {
    return tukMain(argc, argv);
}
