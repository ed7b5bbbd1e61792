#pragma once

// Reads the TOML and YAML the run stager writes into JSON values, so a test compares what
// a program would read rather than the bytes.
#include "base/json.hpp"

#include <sstream>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <yaml-cpp/yaml.h>

namespace corvantile::test_support {

inline Json toml_to_json(const toml::value& value) {
    if (value.is_table()) {
        Json object = Json::object();
        for (const auto& [key, member] : value.as_table())
            object[key] = toml_to_json(member);
        return object;
    }
    if (value.is_array()) {
        Json array = Json::array();
        for (const auto& element : value.as_array())
            array.push_back(toml_to_json(element));
        return array;
    }
    if (value.is_string())
        return value.as_string().str;
    if (value.is_integer())
        return value.as_integer();
    if (value.is_boolean())
        return value.as_boolean();
    throw std::runtime_error("a TOML value of a kind the run files never hold");
}

// Throws toml::syntax_error with the reader's message when the text is not TOML.
inline Json parse_toml(const std::string& text) {
    std::istringstream in(text);
    return toml_to_json(toml::parse(in, "staged.toml"));
}

// Scalars stay text, as the YAML reader hands them out.
inline Json yaml_to_json(const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Map: {
        Json object = Json::object();
        for (const auto& member : node)
            object[member.first.as<std::string>()] = yaml_to_json(member.second);
        return object;
    }
    case YAML::NodeType::Sequence: {
        Json array = Json::array();
        for (const auto& element : node)
            array.push_back(yaml_to_json(element));
        return array;
    }
    case YAML::NodeType::Scalar:
        return node.as<std::string>();
    default:
        return nullptr;
    }
}

// Throws YAML::ParserException when the text is not YAML.
inline Json parse_yaml(const std::string& text) {
    return yaml_to_json(YAML::Load(text));
}

} // namespace corvantile::test_support
