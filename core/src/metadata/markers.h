#pragma once

// The last two steps of reading a face: marker ids and centre coordinates become points of the
// drawn picture, and the clock elements are put in drawing order (the order in which their
// groups, first frames or markers stand in the text).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "metadata/metadata.h"
#include "platform/xml/xml_document.h"

namespace pendravel::metadata {

// The byte offset of an element's start tag in the face's text.
using TextPosition = std::uint64_t;

enum class IdMatch {
  Exact,   // the id equals the name
  Prefix,  // the id is the name, '_' and one or more ASCII digits: a frame of a sprite
};

// The frame prefix of a frame id: for an id that is a name, '_' and one or more ASCII digits
// and nothing else, that name ("digit_07" → "digit", "a_1_2" → "a_1"); nothing for any other
// id ("digit_", "digit_7a", "digit"). The one rule for frame ids, wherever they are matched.
std::optional<std::string_view> frame_prefix_of(std::string_view id);
// The id of frame `number` of the prefix, as frame_prefix_of reads it back: "{prefix}_{number}".
std::string frame_id(std::string_view prefix, std::uint32_t number);

// Maps every Rotate centre through the drawing's view box and sets every pivot centre and glyph
// position to the centre of its marker's bounding box. text is the drawing as it is drawn
// (cropped when the face has bounds). Builds the render tree, without the system fonts (text
// is no marker), only when some element needs a point. Errors come alone, without the metadata
// heading.
Result<void> resolve_positions(std::string_view text, std::vector<ClockElement>& elements);

// The four numbers of a viewBox value, split at white space and commas.
Result<std::array<float, 4>> parse_view_box(std::string_view text);

// Sorts the elements, stably, by the text position of their group (Rotate), first frame (plain
// Sprite) or marker (glyph Sprite) in document, the uncropped face. An element whose group is
// not found is drawn last. The keys are worked out once, in one pass over the document.
void order_elements(std::vector<ClockElement>& elements, const platform::xml::Document& document);

// The start of the first element in document order, outside every `metadata` element, whose id
// matches name. None when no element matches.
std::optional<TextPosition> element_text_position(const platform::xml::Document& document,
                                                  std::string_view name, IdMatch match);

}  // namespace pendravel::metadata
