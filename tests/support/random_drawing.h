#pragma once

// Random drawings for tests that check a text operation against many shapes of document:
// elements picked from a list, nested at random, with attributes the test writes, every
// element closed in order. The same generator state gives the same drawing.
//
//   std::mt19937 random(2140);
//   const std::string svg = random_drawing(random, {.names = kNames, .attributes = ...});

#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace pendravel::testing {

// One of the texts, picked uniformly; from must not be empty.
std::string_view pick(std::mt19937& random, std::span<const std::string_view> from);

struct DrawingRecipe {
  // The element names to pick from (a name listed twice is picked twice as often).
  std::span<const std::string_view> names;
  // How many times an element is opened or the innermost open one closed.
  int steps = 40;
  // Appends an element's attributes, each with the blank before it, right after its name.
  std::function<void(std::string& svg, std::string_view name, std::mt19937& random)> attributes;
  // Whether an element that is left open may start with the text "t".
  enum class Text { None, Sometimes };
  Text text = Text::None;
};

// "<svg>", then recipe.steps steps: with an element open, one time in three its end tag;
// otherwise a picked name with its attributes, as an empty element one time in two, else left
// open (then starting with "t" one time in two when recipe.text allows it). Then the open
// elements' end tags, innermost first, and "</svg>".
std::string random_drawing(std::mt19937& random, const DrawingRecipe& recipe);

}  // namespace pendravel::testing
