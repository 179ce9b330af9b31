// A colour curve long enough that the shader is not a small one to a driver:
// twenty-four steps of the same easing.
#define CURVE_STEP g = clamp(g * 1.03125 + sin(g * 3.0) * 0.015625, 0.0, 1.0);
#define CURVE_STEPS_4 CURVE_STEP CURVE_STEP CURVE_STEP CURVE_STEP
#define CURVE(g) CURVE_STEPS_4 CURVE_STEPS_4 CURVE_STEPS_4 CURVE_STEPS_4 CURVE_STEPS_4 CURVE_STEPS_4
