// OpenGL declarations for the .cpp files of gfx/, the only folder that calls OpenGL. The core
// entry points come straight from glvnd's libOpenGL. Never include this from a header.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
