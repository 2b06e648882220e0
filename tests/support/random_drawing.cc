/*
 * Writes a random, well-nested SVG text from a recipe. A stack of the names still open decides
 * which end tag a close step writes and which end tags follow the last step. Every choice is drawn
 * from the one generator passed in.
 */
#include "support/random_drawing.h"

#include <fmt/format.h>

#include <vector>

namespace pendravel::testing {

std::string_view pick(std::mt19937& random, std::span<const std::string_view> from) {
  // The distribution's bounds are inclusive, so the highest index is size() - 1.
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

std::string random_drawing(std::mt19937& random, const DrawingRecipe& recipe) {
  std::string svg = "<svg>";
  std::vector<std::string_view> open;
  for (int step = 0; step < recipe.steps; ++step) {
    // Because of short-circuiting, random() is drawn here only when something is open, so the
    // first step always opens an element.
    if (!open.empty() && random() % 3 == 0) {
      svg += fmt::format("</{}>", open.back());
      open.pop_back();
      continue;
    }
    const std::string_view name = pick(random, recipe.names);
    svg += fmt::format("<{}", name);
    if (recipe.attributes) recipe.attributes(svg, name, random);
    if (random() % 2) {
      svg += "/>";
      continue;
    }
    if (recipe.text == DrawingRecipe::Text::Sometimes) {
      svg += random() % 2 ? ">t" : ">";
    } else {
      svg += ">";
    }
    open.push_back(name);
  }
  while (!open.empty()) {
    svg += fmt::format("</{}>", open.back());
    open.pop_back();
  }
  svg += "</svg>";
  return svg;
}

}  // namespace pendravel::testing
