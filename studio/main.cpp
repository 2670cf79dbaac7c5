// qvnstudio: the demo studio.
#include "studio/app_frame.h"

int main(int argc, char** argv) {
    return qvn::studio::RunStudio(argc, argv);
}
