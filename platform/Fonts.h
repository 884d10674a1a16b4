#pragma once
// The window's faces.
#include <QFont>
#include <QStringList>

namespace platform {

// The faces the window was designed with do not exist here; each maps to a
// face of the same kind and metrics, followed by a face that has Arabic, so
// that an Arabic word is drawn in one face and shaped as a whole.
enum class Face { Serif, Sans, Mono, System };
QStringList familiesFor(Face face);
QFont faceFont(Face face, int pixelHeight, bool bold = false);
// `font` with the Arabic fallback appended to its family list.
QFont withArabicFallback(QFont font);

} // namespace platform
