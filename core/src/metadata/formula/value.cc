/*
 * Names value kinds, compares values structurally and writes them out in two text forms.
 * values_equal and both appenders recurse item by item into tuples. text_form and debug_form each
 * start an empty string and let the matching appender fill it.
 */
#include "metadata/formula/value.h"

#include <cmath>

#include "base/debug_text.h"

namespace pendravel::formula {

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::String:
      return "String";
    case ValueKind::Float:
      return "Float";
    case ValueKind::Int:
      return "Int";
    case ValueKind::Boolean:
      return "Boolean";
    case ValueKind::Tuple:
      return "Tuple";
    case ValueKind::Empty:
      return "Empty";
  }
  // Reached only for a value outside the enumeration.
  return "Empty";
}

// Tuples nest only as deep as the formula's parentheses, which the tree builder bounds, so
// recursion over values stays shallow.
bool values_equal(const Value& a, const Value& b) {
  // Values of different kinds are never equal, so Int 1 and Float 1.0 differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::String:
      return a.as_string() == b.as_string();
    case ValueKind::Float:
      // A plain double comparison: NaN differs from itself, and 0.0 equals -0.0.
      return a.as_float() == b.as_float();
    case ValueKind::Int:
      return a.as_int() == b.as_int();
    case ValueKind::Boolean:
      return a.as_boolean() == b.as_boolean();
    case ValueKind::Tuple: {
      const auto& x = a.as_tuple();
      const auto& y = b.as_tuple();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!values_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case ValueKind::Empty:
      // Any two empty values are equal.
      return true;
  }
  return false;
}

namespace {

// Strings are written between quotes without escaping. An empty value and an empty tuple both
// print as "()", and a tuple of 1 and "a" prints as (1, "a").
void append_text_form(const Value& value, std::string& out) {
  switch (value.kind()) {
    case ValueKind::String:
      out += '"';
      out += value.as_string();
      out += '"';
      return;
    case ValueKind::Float:
      out += float_text(value.as_float());
      return;
    case ValueKind::Int:
      out += std::to_string(value.as_int());
      return;
    case ValueKind::Boolean:
      out += value.as_boolean() ? "true" : "false";
      return;
    case ValueKind::Tuple: {
      out += '(';
      bool first = true;
      for (const Value& item : value.as_tuple()) {
        if (!first) out += ", ";
        first = false;
        append_text_form(item, out);
      }
      out += ')';
      return;
    }
    case ValueKind::Empty:
      out += "()";
      return;
  }
}

// Every value is tagged with its kind, for example Tuple([Int(1), Boolean(true)]). Strings go
// through quote_debug, and an empty value is a bare Empty.
void append_debug_form(const Value& value, std::string& out) {
  switch (value.kind()) {
    case ValueKind::String:
      out += "String(";
      out += quote_debug(value.as_string());
      out += ')';
      return;
    case ValueKind::Float:
      out += "Float(";
      out += float_debug(value.as_float());
      out += ')';
      return;
    case ValueKind::Int:
      out += "Int(";
      out += std::to_string(value.as_int());
      out += ')';
      return;
    case ValueKind::Boolean:
      out += value.as_boolean() ? "Boolean(true)" : "Boolean(false)";
      return;
    case ValueKind::Tuple: {
      out += "Tuple([";
      bool first = true;
      for (const Value& item : value.as_tuple()) {
        if (!first) out += ", ";
        first = false;
        append_debug_form(item, out);
      }
      out += "])";
      return;
    }
    case ValueKind::Empty:
      out += "Empty";
      return;
  }
}

}  // namespace

std::string text_form(const Value& value) {
  std::string out;
  append_text_form(value, out);
  return out;
}

std::string debug_form(const Value& value) {
  std::string out;
  append_debug_form(value, out);
  return out;
}

}  // namespace pendravel::formula
