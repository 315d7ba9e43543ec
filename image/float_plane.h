// FloatPlane: a view of a single-channel float plane (it owns nothing), and the
// operations over float planes. A float plane is owned as an OwnedFloatPlane
// (prim::Plane<float>), released on every way out of its owner's scope.
#pragma once

#include <cstddef>

#include "primitives/plane.h"
#include "primitives/size.h"

namespace qv {

using FloatPlane = prim::PlaneView<float>;

using OwnedFloatPlane = prim::Plane<float>;

inline FloatPlane viewOf(const OwnedFloatPlane& p) { return p.view(); }

// w x h samples from the plane allocator; none when w * h is 0. Throws MemoryException
// when the allocator fails.
OwnedFloatPlane newFloatPlane(int w, int h);
// Keeps p's samples when it already is w x h, else makes it a new w x h plane.
void ensureSize(OwnedFloatPlane* p, int w, int h);
// dst becomes a copy of src, made src's size first when it differs.
void copyInto(const FloatPlane& src, OwnedFloatPlane* dst);
// Copies every sample of src into dst, a plane of src's size.
void copySamples(const FloatPlane& src, const FloatPlane& dst);
void fill(const FloatPlane& p, float value);
// Copies the top and bottom b rows, then the left and right a columns; same sizes.
void copyFrame(const FloatPlane& src, const FloatPlane& dst, int a, int b);

}  // namespace qv
