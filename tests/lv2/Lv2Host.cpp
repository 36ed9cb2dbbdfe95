/*
 * Loads the plug-in from its bundle through lilv, runs it block by block and moves its state in
 * and out. World owns the lilv data and the URID map that Instance, lilv and the plug-in share, so
 * it must outlive each Instance made from it. Values set on an Instance wait in a queue until
 * run() writes them to the control input, runs the plug-in and gathers its reports from the
 * control output. The restore functions differ in where lilv reads the state from and end in
 * restore(). A caller needs isValid() to be true before running, saving or restoring.
 */
#include "Lv2Host.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvalen::lv2test
{

namespace
{
// Large enough for every parameter's patch:Set at once, as the plug-in's manifest asks (rsz:minimumSize).
constexpr std::size_t controlBufferBytes = 16384;

void freeState (LilvState* state)
{
    lilv_state_free (state);
}

struct StringDeleter
{
    void operator() (char* text) const { lilv_free (text); }
};

// The text as a Turtle string literal, every character as it is.
std::string turtleLiteral (const std::string& text)
{
    std::string literal = "\"";
    for (const auto c : text)
    {
        if (c == '"' || c == '\\')
        {
            literal += '\\';
            literal += c;
        }
        else if (static_cast<unsigned char> (c) < 0x20)
        {
            char escape[8];
            std::snprintf (escape, sizeof (escape), "\\u%04X", static_cast<unsigned> (c));
            literal += escape;
        }
        else
        {
            literal += c;
        }
    }
    return literal + "\"";
}
} // namespace

// The ID mix gives urn:tolv:orvalen:mix. An empty ID gives the bare prefix, which
// readControlOutput() uses to turn URIs back into IDs.
std::string parameterUri (const std::string& id)
{
    return std::string (pluginUri) + ":" + id;
}

//==============================================================================
UridMap::UridMap()
{
    // The C callbacks get the object back through this handle, so a UridMap must stay at its
    // address while lilv or the plug-in can call them.
    mapData.handle = this;
    mapData.map = [] (LV2_URID_Map_Handle handle, const char* uri)
    { return static_cast<UridMap*> (handle)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    { return static_cast<UridMap*> (handle)->unmap (urid); };
}

LV2_URID UridMap::map (const char* uri)
{
    const std::lock_guard<std::mutex> guard (lock);
    // IDs count from 1, since 0 means no URID in LV2: the first URI gets 1 and is stored at
    // uris[0]. For a known URI try_emplace changes nothing and the old ID is returned.
    const auto [entry, added] = ids.try_emplace (uri, static_cast<LV2_URID> (uris.size() + 1));
    if (added)
        uris.push_back (entry->first);
    return entry->second;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Null for 0 and for IDs not handed out. The pointer outlasts the lock because entries are not
    // removed and a deque growing at its end does not move its elements.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

//==============================================================================
World::World (const std::string& lv2Path) : world (lilv_world_new())
{
    LilvNode* const path = lilv_new_string (world, lv2Path.c_str());
    // The search path must be set before lilv_world_load_all, which uses it to find the bundles.
    lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free (path);
    lilv_world_load_all (world);

    orvalen = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node (pluginUri));
    // Its manifest names the description files; queries about its parameters need them read.
    if (orvalen != nullptr)
        lilv_world_load_resource (world, node (pluginUri));
}

World::~World()
{
    for (auto& entry : nodes)
        lilv_node_free (entry.second);
    lilv_world_free (world);
}

const LilvNode* World::node (const std::string& uri)
{
    auto& stored = nodes[uri];
    if (stored == nullptr)
        stored = lilv_new_uri (world, uri.c_str());
    return stored;
}

std::vector<World::Preset> World::presets()
{
    std::vector<Preset> found;
    if (orvalen == nullptr)
        return found;

    LilvNodes* const related = lilv_plugin_get_related (orvalen, node (LV2_PRESETS__Preset));
    LILV_FOREACH (nodes, i, related)
    {
        const auto* const preset = lilv_nodes_get (related, i);
        // The manifest may give just the preset's URI and file, so that file is read before the
        // label is asked for.
        lilv_world_load_resource (world, preset);
        LilvNode* const label = lilv_world_get (world, preset, node (LILV_NS_RDFS "label"), nullptr);
        found.push_back ({ lilv_node_as_uri (preset), label != nullptr ? lilv_node_as_string (label) : "" });
        lilv_node_free (label);
    }
    lilv_nodes_free (related);
    return found;
}

//==============================================================================
Instance::Instance (World& worldToUse, double sampleRate, int maxBlock)
    : world (worldToUse), maxBlockLength (maxBlock), maxBlockOption (maxBlock)
{
    auto& urids = world.urids();
    const auto intType = urids.map (LV2_ATOM__Int);
    // Options hold pointers to their values, here members that live as long as the instance. The
    // zero entry ends the array. With a maxBlock of 256 the plug-in is told to expect 1 to 256
    // samples.
    options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), intType,
                  &maxBlockOption },
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (std::int32_t), intType,
                  &minBlockOption },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

    mapFeature = { LV2_URID__map, urids.mapFeatureData() };
    unmapFeature = { LV2_URID__unmap, urids.unmapFeatureData() };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedBlockFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // lilv takes a null-terminated array. It is passed again on saving and restoring and points
    // into this object, so neither options nor features may change afterwards.
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedBlockFeature, nullptr };

    if (world.plugin() == nullptr)
        return;

    instance = lilv_plugin_instantiate (world.plugin(), sampleRate, features.data());
    if (instance == nullptr)
        return;

    // The plug-in keeps the addresses connected below, so the buffers get their full size now and
    // must not be resized later.
    for (auto& buffer : inputs)
        buffer.assign (static_cast<std::size_t> (maxBlockLength), 0.0f);
    for (auto& buffer : outputs)
        buffer.assign (static_cast<std::size_t> (maxBlockLength), 0.0f);
    // Atoms need 8-byte alignment, which the 64-bit elements give: 16384 bytes make 2048 of them.
    controlIn.assign (controlBufferBytes / sizeof (std::uint64_t), 0);
    controlOut.assign (controlBufferBytes / sizeof (std::uint64_t), 0);

    lilv_instance_connect_port (instance, portIndex ("audio_in_1"), inputs[0].data());
    lilv_instance_connect_port (instance, portIndex ("audio_in_2"), inputs[1].data());
    lilv_instance_connect_port (instance, portIndex ("audio_out_1"), outputs[0].data());
    lilv_instance_connect_port (instance, portIndex ("audio_out_2"), outputs[1].data());
    lilv_instance_connect_port (instance, portIndex ("in"), controlIn.data());
    lilv_instance_connect_port (instance, portIndex ("out"), controlOut.data());
    // Control ports are single floats. Latency starts at -1, so a reading of 0 shows that the
    // plug-in wrote it.
    lilv_instance_connect_port (instance, portIndex ("latency"), &latency);
    lilv_instance_connect_port (instance, portIndex ("freeWheeling"), &freeWheeling);
    lilv_instance_connect_port (instance, portIndex ("enabled"), &enabled);
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    if (instance == nullptr)
        return;
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

std::uint32_t Instance::portIndex (const char* symbol) const
{
    LilvNode* const symbolNode = lilv_new_string (world.get(), symbol);
    const auto* const port = lilv_plugin_get_port_by_symbol (world.plugin(), symbolNode);
    lilv_node_free (symbolNode);
    return port != nullptr ? lilv_port_get_index (world.plugin(), port) : UINT32_MAX;
}

void Instance::set (const std::string& parameterId, float value)
{
    // Setting the same parameter twice before a block queues both messages, and they are sent in
    // that order.
    pending.push_back ({ world.urids().map (parameterUri (parameterId).c_str()), value });
}

void Instance::writeControlInput()
{
    auto& urids = world.urids();
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, urids.mapFeatureData());
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<std::uint8_t*> (controlIn.data()), controlBufferBytes);

    LV2_Atom_Forge_Frame sequence;
    // The sequence is written anew for each block, so without pending changes the plug-in gets an
    // empty one and not the last block's messages again.
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    for (const auto& change : pending)
    {
        // Time 0 puts each change at the block's first sample. For mix at 70, the event is a
        // patch:Set whose property is the URID of urn:tolv:orvalen:mix and whose value is the
        // float 70.
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, change.property);
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, change.value);
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);
    pending.clear();

    // The output sequence tells the plug-in how much room it has, as a chunk of the buffer's size.
    auto* const out = reinterpret_cast<LV2_Atom_Sequence*> (controlOut.data());
    out->atom.type = urids.map (LV2_ATOM__Chunk);
    // The size leaves out the atom header: 16384 - 8 = 16376. Type and size are set again for each
    // block because the plug-in's own sequence overwrites them.
    out->atom.size = static_cast<std::uint32_t> (controlBufferBytes - sizeof (LV2_Atom));
}

void Instance::readControlOutput()
{
    auto& urids = world.urids();
    const auto* const out = reinterpret_cast<const LV2_Atom_Sequence*> (controlOut.data());
    // The type is still a chunk if the plug-in wrote no sequence; the values reported earlier then
    // stay.
    if (out->atom.type != urids.map (LV2_ATOM__Sequence))
        return;

    const auto objectType = urids.map (LV2_ATOM__Object);
    const auto patchSet = urids.map (LV2_PATCH__Set);
    const std::string prefix = parameterUri ("");
    LV2_ATOM_SEQUENCE_FOREACH (out, event)
    {
        if (event->body.type != objectType)
            continue;
        const auto* const object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != patchSet)
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value,
                             0);
        if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID) ||
            value->type != urids.map (LV2_ATOM__Float))
            continue;

        const std::string uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        // Searching back from position 0 can match only at the start, so urn:tolv:orvalen:mix is
        // stored under mix. A later report for the same parameter replaces the earlier one.
        if (uri.rfind (prefix, 0) == 0)
            reported[uri.substr (prefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
    }
}

void Instance::run (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples)
{
    // The buffers hold maxBlockLength samples, so a longer request is cut: 300 samples with a
    // maximum of 256 give 256 and leave the rest of the output as it was.
    numSamples = std::min (numSamples, maxBlockLength);
    const auto count = static_cast<std::size_t> (numSamples);
    std::copy_n (inLeft, count, inputs[0].begin());
    std::copy_n (inRight, count, inputs[1].begin());

    writeControlInput();
    lilv_instance_run (instance, static_cast<std::uint32_t> (numSamples));
    readControlOutput();

    std::copy_n (outputs[0].begin(), count, outLeft);
    std::copy_n (outputs[1].begin(), count, outRight);
}

std::string Instance::saveStateAsTurtle()
{
    auto& urids = world.urids();
    // No directories and no port-value callback are given, so the snapshot holds what the
    // plug-in's state interface stores and no control port values.
    const State state (lilv_state_new_from_instance (world.plugin(), instance, urids.mapFeatureData(), nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr,
                                                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data()),
                       freeState);
    if (state == nullptr)
        return {};

    const std::unique_ptr<char, StringDeleter> text (lilv_state_to_string (
        world.get(), urids.mapFeatureData(), urids.unmapFeatureData(), state.get(), "urn:orvalen-test:state", nullptr));
    return text != nullptr ? std::string (text.get()) : std::string();
}

bool Instance::restore (const State& state)
{
    if (state == nullptr)
        return false;
    // No result is taken from this call, so true means that lilv read the state, not that the
    // plug-in accepted it.
    lilv_state_restore (state.get(), instance, nullptr, nullptr, 0, features.data());
    return true;
}

bool Instance::restoreStateFromTurtle (const std::string& turtle)
{
    return restore (
        State (lilv_state_new_from_string (world.get(), world.urids().mapFeatureData(), turtle.c_str()), freeState));
}

bool Instance::restoreStateString (const std::string& text)
{
    // The text goes through turtleLiteral() because a quote or line break in it would otherwise
    // end or spoil the literal.
    const auto turtle = std::string ("<urn:orvalen-test:state>\n"
                                     "    a <" LV2_PRESETS__Preset "> ;\n"
                                     "    <" LV2_CORE__appliesTo "> <") +
                        pluginUri + "> ;\n    <" LV2_STATE__state "> [ <" + stateStringUri + "> " +
                        turtleLiteral (text) + " ] .\n";
    return restoreStateFromTurtle (turtle);
}

bool Instance::restorePresetFile (const std::string& path)
{
    return restore (State (
        lilv_state_new_from_file (world.get(), world.urids().mapFeatureData(), nullptr, path.c_str()), freeState));
}

bool Instance::restorePreset (const std::string& uri)
{
    // This reads data already loaded, so a preset described in its own file must first have been
    // loaded by World::presets().
    return restore (
        State (lilv_state_new_from_world (world.get(), world.urids().mapFeatureData(), world.node (uri)), freeState));
}

std::map<std::string, std::string> Instance::storedStateProperties()
{
    const auto* const descriptor = lilv_instance_get_descriptor (instance);
    const auto* const stateInterface =
        static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    if (stateInterface == nullptr)
        return {};

    struct Collector
    {
        UridMap& urids;
        std::map<std::string, std::string> properties;
    } collector { world.urids(), {} };

    // The plug-in's save function is called directly, without lilv in between. Each value is
    // copied inside the callback at its full size, including a string's terminating zero, and a
    // repeated key would replace the earlier value.
    stateInterface->save (
        lilv_instance_get_handle (instance),
        [] (LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size, std::uint32_t,
            std::uint32_t) -> LV2_State_Status
        {
            auto& into = *static_cast<Collector*> (handle);
            into.properties[into.urids.unmap (key)] = std::string (static_cast<const char*> (value), size);
            return LV2_STATE_SUCCESS;
        },
        &collector, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    return collector.properties;
}

std::string Instance::storedStateString()
{
    const auto properties = storedStateProperties();
    const auto found = properties.find (stateStringUri);
    // Building from c_str() stops at the first zero, so stored bytes a, b, 0 give ab.
    return found != properties.end() ? std::string (found->second.c_str()) : std::string();
}

} // namespace orvalen::lv2test
