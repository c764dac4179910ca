// Texts of floating values in the text form, chosen so that they read back as the same class
// and value (see duqprint.h).
#pragma once

#include <iosfwd>
#include <string>

enum class DUQFloatForm {
  Single,        // Float32Type: 16 digits, read back as a single, suffix "f"
  Double,        // Float64Type: 16 digits, 17 when needed
  Extended,      // Float80Type: the stream's precision, 17 digits when needed, suffix "L"
  FixedPoint,    // FixedPointType: as Double, behind the cast "(FixedPointType)"
  ArrayElement,  // Float32Array element: the stream's precision, 9 digits when needed
};

// The text of x under the stream's flags for the given form.
std::string DUQFloatText(const std::ostream& os, double x, DUQFloatForm form);
