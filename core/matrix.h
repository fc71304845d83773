// Core library: 4x4 float matrices, column-major (row r, column c at index 4c + r)
#pragma once

// Every builder post-multiplies: M becomes M x X, so the last call acts first on a point.
float *Mat4_Identity(float *m);
float *Mat4_Copy(float *dst, const float *src);
float *Mat4_Multiply(float *out, const float *a, const float *b);  // out = b x a; out may be a or b
float *Mat4_Translate(float *m, float x, float y, float z);
float *Mat4_Scale(float *m, float x, float y, float z);
float *Mat4_Rotate(float *m, float angle, float x, float y, float z);

float *Mat4_Frustum(float *m, double left, double right, double bottom, double top, double near_z, double far_z);
float *Mat4_Ortho(float *m, double left, double right, double bottom, double top, double near_z, double far_z);
float *Mat4_Perspective(float *m, float fovy, float aspect, float near_z, float far_z);
float *Mat4_LookAt(float *m, float eye_x, float eye_y, float eye_z, float centre_x, float centre_y, float centre_z,
                   float up_x, float up_y, float up_z);
float *Mat4_OrthoCanvas(float *m, float width, float height);
float *Mat4_OrthoCentered(float *m, float width, float height);
float *Mat4_OrthoRect(float *m, float x, float y, float width, float height);
float *Mat4_CanvasPerspective(float *m, double width, double height);
float *Mat4_PickRegion(float *m, const int *viewport, double x, double y, float width, float height);

float *Mat4_Invert(float *out, const float *in);  // null when singular; out may be in

// viewport: x, y, width, height; each output may be null.
int Mat4_Project(const float *model, const float *projection, const int *viewport, float *win_x, float *win_y,
                 float *win_z, float x, float y, float z);
int Mat4_ProjectFlipY(const float *model, const float *projection, const int *viewport, int height, float *win_x,
                      float *win_y, float *win_z, float x, float y, float z);
int Mat4_Unproject(const float *model, const float *projection, const int *viewport, float *x, float *y, float *z,
                   float win_x, float win_y, float win_z);
int Mat4_UnprojectFlipY(const float *model, const float *projection, const int *viewport, int height, float *x,
                        float *y, float *z, float win_x, float win_y, float win_z);

const char *Mat4_ToText(const float *m);  // in a temporary format buffer
int Mat4_CompareGL(const float *ours, const float *theirs);
int Mat4_Reserved();
