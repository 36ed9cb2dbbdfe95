#pragma once

// A small LV2 host on lilv, the LV2 reference host library: it gives the plug-in what it requires
// (URID map, options with a bounded block length), connects its audio and atom ports, sets
// parameters with patch:Set messages, reads the ones it reports back, and saves and restores its
// state through the state interface the way session-saving hosts do.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvalen::lv2test
{

inline constexpr const char* pluginUri = "urn:tolv:orvalen";
// The property under which the plug-in keeps its saved state, an atom:String "<size>.<base64>".
inline constexpr const char* stateStringUri = "urn:tolv:orvalen:StateString";

// The URI of the plug-in's parameter with this ID, as its manifest names it.
std::string parameterUri (const std::string& id);

// Interns URIs for the plug-in and for lilv, as urid:map and urid:unmap; safe from any thread.
class UridMap
{
public:
    UridMap();

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map* mapFeatureData() { return &mapData; }
    LV2_URID_Unmap* unmapFeatureData() { return &unmapData; }

private:
    mutable std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::deque<std::string> uris;
    LV2_URID_Map mapData {};
    LV2_URID_Unmap unmapData {};
};

// A lilv world that knows only the bundles in `lv2Path` (the build's bundle and LV2's own core and
// extension bundles, which define the terms the plug-in's manifest uses), never a copy the user installed.
class World
{
public:
    explicit World (const std::string& lv2Path);
    ~World();
    World (const World&) = delete;
    World& operator= (const World&) = delete;

    LilvWorld* get() const { return world; }
    const LilvPlugin* plugin() const { return orvalen; }
    UridMap& urids() { return uridMap; }

    // A node owned by the world, for lookups by URI.
    const LilvNode* node (const std::string& uri);

    // The presets the plug-in's bundle offers, as a host lists them: URI and rdfs:label of each.
    struct Preset
    {
        std::string uri;
        std::string label;
    };
    std::vector<Preset> presets();

private:
    LilvWorld* world = nullptr;
    const LilvPlugin* orvalen = nullptr;
    UridMap uridMap;
    std::map<std::string, LilvNode*> nodes;
};

// A lilv state snapshot, freed with the object.
using State = std::unique_ptr<LilvState, void (*) (LilvState*)>;

// One instance of the plug-in, driven block by block as a host's audio thread would drive it.
class Instance
{
public:
    Instance (World& world, double sampleRate, int maxBlockLength);
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isValid() const { return instance != nullptr; }
    // The plug-in's own handle, which its UI gets through instance-access.
    void* handle() const { return lilv_instance_get_handle (instance); }

    // Sends patch:Set with a value in the parameter's own units in the next block's control input.
    void set (const std::string& parameterId, float value);

    // Runs one block of up to maxBlockLength samples on two input and two output channels.
    void run (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples);

    // The last value the plug-in reported for each parameter (patch:Set on its control output).
    const std::map<std::string, float>& reportedParameters() const { return reported; }
    float reportedLatency() const { return latency; }

    // Saves the state through lilv, as a host saves it into a session; empty on failure.
    std::string saveStateAsTurtle();
    // Restores a state saved by saveStateAsTurtle; false when lilv cannot read it.
    bool restoreStateFromTurtle (const std::string& turtle);

    // Restores a state whose only property is the plug-in's StateString with this text, read by lilv
    // from a Turtle description as a host reads a session; false when lilv cannot read it.
    bool restoreStateString (const std::string& text);
    // Restores the state in an LV2 preset file as hosts write them; false when lilv cannot read it.
    bool restorePresetFile (const std::string& path);
    // Restores a preset the world lists, as a host applies one it offers; false when lilv cannot read it.
    bool restorePreset (const std::string& uri);

    // The properties the plug-in stores through its state interface: key URI to value bytes.
    std::map<std::string, std::string> storedStateProperties();
    // The StateString the plug-in stores, up to its terminating zero; empty when it stores none.
    std::string storedStateString();

private:
    struct PendingSet
    {
        LV2_URID property;
        float value;
    };

    bool restore (const State& state);
    void writeControlInput();
    void readControlOutput();
    std::uint32_t portIndex (const char* symbol) const;

    World& world;
    const int maxBlockLength;
    LilvInstance* instance = nullptr;

    std::int32_t maxBlockOption;
    std::int32_t minBlockOption = 1;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {};
    LV2_Feature unmapFeature {};
    LV2_Feature optionsFeature {};
    LV2_Feature boundedBlockFeature {};
    std::vector<const LV2_Feature*> features;

    std::vector<float> inputs[2], outputs[2];
    std::vector<std::uint64_t> controlIn, controlOut;
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;
    std::vector<PendingSet> pending;
    std::map<std::string, float> reported;
};

} // namespace orvalen::lv2test
