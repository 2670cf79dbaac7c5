/*
 * Makes an OpenGL context with no window or surface behind it, through Mesa's surfaceless EGL
 * platform. Create goes from display to API binding, config and context, and returns the object
 * only once the context is current; a failing step gives null and a reason. The destructor unbinds
 * and destroys the context. There is no default framebuffer, so drawing has to go into framebuffer
 * objects.
 */
#include "gfx/gl_context.h"

#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "gfx/gl.h"

namespace qvn::gfx {

std::unique_ptr<HeadlessGlContext> HeadlessGlContext::Create(std::string* error) {
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return std::unique_ptr<HeadlessGlContext>();
    };
    // The entry point belongs to an EGL extension, so it is looked up at run time.
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) return fail("EGL has no eglGetPlatformDisplayEXT");
    EGLDisplay display =
        get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return fail("no surfaceless EGL display (is Mesa's EGL installed?)");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return fail("eglInitialize failed");
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL cannot bind the OpenGL API");

    // A surface type of 0 asks for no surface support, so configs without window or pbuffer
    // support match too.
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint config_count = 0;
    eglChooseConfig(display, config_attributes, &config, 1, &config_count);
    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                         3,
                                         EGL_CONTEXT_MINOR_VERSION,
                                         3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
    EGLContext context = eglCreateContext(display, config_count > 0 ? config : EGL_NO_CONFIG_KHR,
                                          EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) return fail("no OpenGL 3.3 core context");

    std::unique_ptr<HeadlessGlContext> result(new HeadlessGlContext());
    result->display_ = display;
    result->context_ = context;
    // The object owns the context by now, so a failure here destroys it through the destructor.
    if (!result->MakeCurrent()) return fail("eglMakeCurrent failed");
    return result;
}

HeadlessGlContext::~HeadlessGlContext() {
    if (!display_) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_) eglDestroyContext(display_, context_);
    // The display is left initialised: terminating it would take other contexts on it along.
}

bool HeadlessGlContext::MakeCurrent() {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

// glGetString answers for the context current on the calling thread, so this one has to be current
// first. A null answer becomes an empty string.
std::string HeadlessGlContext::Renderer() const {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer ? renderer : "";
}

}  // namespace qvn::gfx
