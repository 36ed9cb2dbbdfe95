-- Drives one Ardour session for the tests, headless, through Ardour's own Lua session tool. What to do
-- comes from the environment; what Ardour reports is printed as tab-separated lines for the test to read:
--   ORVALEN_FORMAT   "VST3" or "LV2"
--   ORVALEN_STEP     "presets":    list the plug-in's presets, apply each by name, print its values
--                    "dry":        export the test note without the plug-in
--                    "default", "full-organ", "mix-0": export it through the plug-in with its defaults,
--                                  with "Full organ" applied, with the mix set to 0
--                    "save":       apply "Organ under guitar", export, save and close the session
--                    "reopen":     open the saved session, print the values and the preset, export again
--   ORVALEN_SESSION  the session's folder; ORVALEN_EXPORTS the folder of the exported files
-- Every run exports once at most: Ardour 7.3 now and then corrupts its heap when a session exports again.
local format = os.getenv ("ORVALEN_FORMAT")
local step = os.getenv ("ORVALEN_STEP")
local sessionFolder = os.getenv ("ORVALEN_SESSION")
local exportFolder = os.getenv ("ORVALEN_EXPORTS")
local sampleRate = 48000
local exportSeconds = 3
-- The float WAV export preset that the test installs beside Ardour's own.
local exportPreset = "6b1f3c2e-5d41-4a8e-9f0c-0d7a1e2b3c4d"

local function report (...)
	print (table.concat ({ ... }, "\t"))
	io.stdout:flush ()
end

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy back end")

local session
if step == "reopen" then
	session = load_session (sessionFolder, "orvalen")
else
	session = create_session (sessionFolder, "orvalen", sampleRate)
end
assert (session, "no session")

-- Exports the session's first seconds, once the plug-in's parameter ramps have settled.
local function export (name)
	ARDOUR.LuaAPI.usleep (300000)
	local exporter = session:simple_export ()
	exporter:set_folder (exportFolder)
	exporter:set_name (name)
	exporter:set_range (0, exportSeconds * sampleRate)
	assert (exporter:set_preset (exportPreset), "no float WAV export preset")
	assert (exporter:run_export (), "export failed")
	report ("export", name, exportFolder .. "/" .. name .. ".wav")
end

local track, plugin
if step == "reopen" then
	track = session:route_by_name ("Guitar"):to_track ()
	plugin = track:nth_plugin (1)
else
	track = session:new_audio_track (1, 1, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal):front ()
	track:set_strict_io (true)
	-- The test note comes from a small generator of the test's own, first on the track.
	local note = ARDOUR.LuaAPI.new_luaproc (session, "Orvalen test note")
	assert (not note:isnil (), "no test note generator")
	assert (track:add_processor_by_index (note, 0, nil, true))
	if step == "dry" then
		export ("dry")
		close_session ()
		report ("done")
		return
	end
	local pluginType = format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
	plugin = ARDOUR.LuaAPI.new_plugin (session, "Orvalen", pluginType, "")
	assert (not plugin:isnil (), "Ardour does not find the " .. format)
	assert (track:add_processor_by_index (plugin, 1, nil, true))
end
assert (not plugin:isnil () and plugin:display_name () == "Orvalen", "no Orvalen on the track")
local insert = plugin:to_insert ()
local instance = insert:plugin (0)
report ("io", insert:input_streams ():n_audio (), insert:output_streams ():n_audio ())

-- The plug-in's own parameters as Ardour's automation controls, in the plug-in's order: its parameters
-- for a VST3, its properties for an LV2.
local function controls ()
	local automatable = plugin:to_automatable ()
	local list = {}
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		local name = control:name ()
		local isParameter = parameter:type () == ARDOUR.AutomationType.PluginAutomation and name ~= "Bypass" and name ~= "hidden"
		if isParameter or name:find ("^property%-") then
			list[#list + 1] = control
		end
	end
	return list
end

local function reportValues (label)
	local values = {}
	for _, control in ipairs (controls ()) do
		values[#values + 1] = string.format ("%.9g", control:get_value ())
	end
	report ("values", label, table.unpack (values))
end

local function apply (label)
	local preset = instance:preset_by_label (label)
	assert (preset and preset.valid, "no preset " .. label)
	assert (instance:load_preset (preset), "preset " .. label .. " not applied")
end

if step == "presets" then
	local labels = {}
	for preset in instance:get_info ():get_presets (false):iter () do
		labels[#labels + 1] = preset.label
		report ("preset", preset.label)
	end
	for _, label in ipairs (labels) do
		apply (label)
		report ("applied", label, instance:last_preset ().label)
		reportValues (label)
	end
elseif step == "default" then
	export (step)
elseif step == "full-organ" then
	apply ("Full organ")
	export (step)
elseif step == "mix-0" then
	for _, control in ipairs (controls ()) do
		if control:name ():lower ():find ("mix") then
			control:set_value (0, PBD.GroupControlDisposition.NoGroup)
		end
	end
	export (step)
elseif step == "save" then
	apply ("Organ under guitar")
	reportValues ("saved")
	export ("saved")
	assert (session:save_state ("", false, false, false, false, false) == 0, "session not saved")
elseif step == "reopen" then
	report ("current", instance:last_preset ().label)
	reportValues ("reopened")
	export ("reopened")
end

close_session ()
report ("done")
