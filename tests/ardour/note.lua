ardour {
	["type"] = "dsp",
	name = "Orvalen test note",
	category = "Utility",
	license = "MIT",
	description = "A plucked string at 196 Hz for one second from the session's start, silence elsewhere",
}

-- The note is a function of the timeline position alone, so that every export of the same range gets
-- the same samples.
function dsp_ioconfig ()
	return { { audio_in = 1, audio_out = 1 } }
end

-- The note's samples, in memory of Ardour's rather than in the interpreter's small pool.
local note, samples, length

-- Karplus-Strong: a burst of seeded noise circulating through a delay line with a two-point average.
function dsp_init (rate)
	length = math.floor (rate)
	note = ARDOUR.DSP.DspShm (length)
	samples = note:to_float (0):array ()
	local delay = math.floor (rate / 196 + 0.5)
	local line, seed = {}, 1
	for i = 1, delay do
		seed = (seed * 1103515245 + 12345) % 2147483648
		line[i] = 0.5 * (2 * seed / 2147483648 - 1)
	end
	local position = 1
	for n = 1, length do
		local next = position % delay + 1
		samples[n] = line[position]
		line[position] = 0.498 * (line[position] + line[next])
		position = next
	end
end

function dsp_run (ins, outs, n_samples)
	local out = outs[1]:array ()
	local start = Session:transport_rolling () and Session:transport_sample () or length
	for i = 1, n_samples do
		local index = start + i
		out[i] = index <= length and samples[index] or 0
	end
end
