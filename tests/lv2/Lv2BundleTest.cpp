// The built Orvalen.lv2 as an LV2 host discovers it: identity, ports, parameters, window and state.
#include "Lv2Host.h"
#include "ParameterIds.h"
#include "state/FactoryPresets.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <set>

namespace
{

using orvalen::lv2test::parameterUri;
using orvalen::lv2test::World;

const std::string rdfs = "http://www.w3.org/2000/01/rdf-schema#";
const std::string rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";

// GoogleTest builds a new fixture for each test, so each one loads the bundles into its own World,
// and no nodes or cached lookups carry over to the next.
class Lv2Bundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can pass
        // plugin() to lilv without checking it for null.
        ASSERT_NE (world.plugin(), nullptr) << "no " << orvalen::lv2test::pluginUri << " in " << ORVALEN_TEST_LV2_PATH;
    }

    const LilvPlugin* plugin() const { return world.plugin(); }

    // The single value of `property` on `subject`, as a string; empty when there is none.
    std::string valueOf (const LilvNode* subject, const std::string& property)
    {
        // The node belongs to the caller and lilv_node_as_string only lends its text, so the
        // string is copied before the node is freed.
        LilvNode* const value = lilv_world_get (world.get(), subject, world.node (property), nullptr);
        std::string text = value != nullptr ? lilv_node_as_string (value) : "";
        lilv_node_free (value);
        return text;
    }

    bool has (const LilvNode* subject, const std::string& property, const std::string& object)
    {
        return lilv_world_ask (world.get(), subject, world.node (property), world.node (object));
    }

    std::set<std::string> urisOf (const LilvNodes* nodes)
    {
        std::set<std::string> uris;
        LILV_FOREACH (nodes, i, nodes)
        uris.insert (lilv_node_as_uri (lilv_nodes_get (nodes, i)));
        return uris;
    }

    World world { ORVALEN_TEST_LV2_PATH };
};

TEST_F (Lv2Bundle, IsAValidPluginNamedOrvalenByTolvInThePitchClass)
{
    EXPECT_TRUE (lilv_plugin_verify (plugin()));
    // The URI is spelled out although World found the plug-in by pluginUri: changing the constant
    // and the manifest together still fails here.
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_get_uri (plugin())), "urn:tolv:orvalen");

    LilvNode* const name = lilv_plugin_get_name (plugin());
    LilvNode* const author = lilv_plugin_get_author_name (plugin());
    LilvNode* const homepage = lilv_plugin_get_author_homepage (plugin());
    LilvNode* const email = lilv_plugin_get_author_email (plugin());
    EXPECT_STREQ (lilv_node_as_string (name), "Orvalen");
    EXPECT_STREQ (lilv_node_as_string (author), "TOLV");
    EXPECT_EQ (homepage, nullptr) << "a maintainer link that points at the manifest itself";
    EXPECT_EQ (email, nullptr);
    for (auto* node : { name, author, homepage, email })
        lilv_node_free (node);

    const auto* const pluginClass = lilv_plugin_get_class (plugin());
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)), LV2_CORE__PitchPlugin);

    LilvNodes* const required = lilv_plugin_get_required_features (plugin());
    // The comparison is exact in both directions. A manifest that also required urid:unmap would
    // fail, with four URIs against three, even though Instance offers that feature.
    EXPECT_EQ (urisOf (required), (std::set<std::string> { LV2_URID__map, "http://lv2plug.in/ns/ext/options#options",
                                                           "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength" }));
    lilv_nodes_free (required);
    EXPECT_TRUE (lilv_plugin_has_extension_data (plugin(), world.node (LV2_STATE__interface)));

    // The single unnamed program would show up in hosts as a nameless preset: the presets are the
    // factory presets alone, each with its name.
    std::set<std::string> labels;
    for (const auto& preset : world.presets())
        labels.insert (preset.label);
    std::set<std::string> factoryNames;
    for (const auto& preset : orvalen::parameters::factoryPresets)
        factoryNames.insert (preset.name);
    // The sizes are compared as well because sets drop repeats: labels A, B, B would equal the
    // factory names A, B as sets, but give 3 against 2 here. A preset without a label comes back
    // from World with an empty one.
    EXPECT_EQ (world.presets().size(), orvalen::parameters::factoryPresets.size());
    EXPECT_EQ (labels, factoryNames);
}

TEST_F (Lv2Bundle, HasStereoGuitarInputAndOutputControlPortsAndAZeroLatencyPort)
{
    // One row per port. A null groupName means that the port's group is not looked at; the four
    // audio ports have one, which ties left and right into a stereo pair.
    struct ExpectedPort
    {
        const char* symbol;
        const char* direction;
        const char* kind;
        const char* designation;
        const char* groupName;
    };
    const ExpectedPort expected[] = {
        { "audio_in_1", LV2_CORE__InputPort, LV2_CORE__AudioPort, LV2_PORT_GROUPS__left, "Guitar" },
        { "audio_in_2", LV2_CORE__InputPort, LV2_CORE__AudioPort, LV2_PORT_GROUPS__right, "Guitar" },
        { "audio_out_1", LV2_CORE__OutputPort, LV2_CORE__AudioPort, LV2_PORT_GROUPS__left, "Output" },
        { "audio_out_2", LV2_CORE__OutputPort, LV2_CORE__AudioPort, LV2_PORT_GROUPS__right, "Output" },
        { "in", LV2_CORE__InputPort, LV2_ATOM__AtomPort, LV2_CORE__control, nullptr },
        { "out", LV2_CORE__OutputPort, LV2_ATOM__AtomPort, LV2_CORE__control, nullptr },
        { "latency", LV2_CORE__OutputPort, LV2_CORE__ControlPort, LV2_CORE__latency, nullptr },
        { "freeWheeling", LV2_CORE__InputPort, LV2_CORE__ControlPort, LV2_CORE__freeWheeling, nullptr },
        { "enabled", LV2_CORE__InputPort, LV2_CORE__ControlPort, LV2_CORE_PREFIX "enabled", nullptr },
    };
    // Together with the lookup of each symbol below, an equal count shows that the plug-in has
    // these nine ports and no others; a tenth would otherwise go unnoticed.
    ASSERT_EQ (lilv_plugin_get_num_ports (plugin()), std::size (expected));

    for (const auto& port : expected)
    {
        LilvNode* const symbol = lilv_new_string (world.get(), port.symbol);
        const auto* const found = lilv_plugin_get_port_by_symbol (plugin(), symbol);
        lilv_node_free (symbol);
        ASSERT_NE (found, nullptr) << port.symbol;

        EXPECT_TRUE (lilv_port_is_a (plugin(), found, world.node (port.direction))) << port.symbol;
        EXPECT_TRUE (lilv_port_is_a (plugin(), found, world.node (port.kind))) << port.symbol;
        LilvNodes* const designations = lilv_port_get_value (plugin(), found, world.node (LV2_CORE__designation));
        EXPECT_EQ (urisOf (designations), std::set<std::string> { port.designation }) << port.symbol;
        lilv_nodes_free (designations);

        if (port.groupName != nullptr)
        {
            LilvNodes* const groups = lilv_port_get_value (plugin(), found, world.node (LV2_PORT_GROUPS__group));
            ASSERT_EQ (lilv_nodes_size (groups), 1u) << port.symbol;
            // The group value is itself a node with its own description, and its name is the
            // lv2:name found there.
            EXPECT_EQ (valueOf (lilv_nodes_get_first (groups), LV2_CORE__name), port.groupName) << port.symbol;
            lilv_nodes_free (groups);
        }
    }

    // Both atom ports are designated lv2:control, so the port class decides: asking for an input
    // finds `in` and not `out`.
    const auto* const control = lilv_plugin_get_port_by_designation (plugin(), world.node (LV2_CORE__InputPort),
                                                                     world.node (LV2_CORE__control));
    ASSERT_NE (control, nullptr);
    EXPECT_TRUE (lilv_port_supports_event (plugin(), control, world.node (LV2_PATCH__Message)));

    ASSERT_TRUE (lilv_plugin_has_latency (plugin()));
    // The index lilv reports for latency and the output port designated lv2:latency must be the
    // same port.
    EXPECT_EQ (
        lilv_plugin_get_latency_port_index (plugin()),
        lilv_port_get_index (plugin(), lilv_plugin_get_port_by_designation (plugin(), world.node (LV2_CORE__OutputPort),
                                                                            world.node (LV2_CORE__latency))));
}

TEST_F (Lv2Bundle, OffersTheSixParametersInTheirOwnUnitsWithFullOrganAsAToggle)
{
    const auto* const uri = lilv_plugin_get_uri (plugin());
    std::set<std::string> expectedUris;
    for (const auto& parameter : orvalen::test::parameterTable)
        expectedUris.insert (parameterUri (parameter.id));
    // A host needs patch:writable to set a parameter and patch:readable to follow it, so both
    // lists must name the full table; an extra parameter fails as much as a missing one.
    for (const auto* property : { LV2_PATCH__writable, LV2_PATCH__readable })
    {
        LilvNodes* const listed = lilv_world_find_nodes (world.get(), uri, world.node (property), nullptr);
        EXPECT_EQ (urisOf (listed), expectedUris) << property;
        lilv_nodes_free (listed);
    }

    for (const auto& parameter : orvalen::test::parameterTable)
    {
        const auto* const node = world.node (parameterUri (parameter.id));
        EXPECT_TRUE (has (node, rdfType, LV2_CORE_PREFIX "Parameter")) << parameter.id;
        EXPECT_EQ (valueOf (node, rdfs + "label"), parameter.name) << parameter.id;
        EXPECT_EQ (valueOf (node, rdfs + "range"), LV2_ATOM__Float) << parameter.id;
        // The numbers are compared without tolerance. If a property is missing, valueOf gives an
        // empty string, std::stof throws on it, and GoogleTest reports the exception as a failure
        // of the whole test.
        EXPECT_EQ (std::stof (valueOf (node, LV2_CORE__minimum)), parameter.minimum) << parameter.id;
        EXPECT_EQ (std::stof (valueOf (node, LV2_CORE__maximum)), parameter.maximum) << parameter.id;
        EXPECT_EQ (std::stof (valueOf (node, LV2_CORE__default)), parameter.defaultValue) << parameter.id;
        // Comparing two booleans also catches a continuous parameter that is marked as toggled.
        EXPECT_EQ (has (node, LV2_CORE__portProperty, LV2_CORE__toggled), parameter.isSwitch) << parameter.id;
    }
}

TEST_F (Lv2Bundle, HasTheWindowAsAnX11UiInTheSameBinary)
{
    LilvUIs* const uis = lilv_plugin_get_uis (plugin());
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    // The collection owns this UI, so it is freed after the last check; the size check above
    // ensures that there is a first element.
    const auto* const ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    EXPECT_STREQ (lilv_node_as_uri (lilv_ui_get_uri (ui)), "urn:tolv:orvalen:UI");
    EXPECT_TRUE (lilv_ui_is_a (ui, world.node (LV2_UI__X11UI)));
    EXPECT_TRUE (lilv_node_equals (lilv_ui_get_binary_uri (ui), lilv_plugin_get_library_uri (plugin())));
    lilv_uis_free (uis);
}

} // namespace
