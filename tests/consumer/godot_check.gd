# godot_check.gd: Godot 3 loads pluk's cuts.tres from its project folder,
# draws every AtlasTexture of it alone in a viewport of its own size and
# plays every animation once through; what it saw goes as JSON to the file
# $PLUK_GODOT_OUT: {"frames": {name: {w, h, rgba (hex)}}, "anims": {name:
# [picture, ...]}} or {"error": text}.
extends SceneTree

var frames = null      # the SpriteFrames of cuts.tres
var views = {}         # picture name -> the viewport it is drawn in
var played = {}        # animation -> the pictures shown, in order
var counts = {}        # animation -> its number of frames
var steps = 0          # idle steps since the start

func _initialize():
	frames = load("res://cuts.tres")
	if frames == null or not (frames is SpriteFrames):
		_finish({"error": "cuts.tres did not load as a SpriteFrames"})
		return
	for anim in frames.get_animation_names():
		counts[anim] = frames.get_frame_count(anim)
		for i in range(counts[anim]):
			_view(frames.get_frame(anim, i))
		if counts[anim] == 0:
			continue
		var sprite = AnimatedSprite.new()
		sprite.frames = frames
		sprite.connect("frame_changed", self, "_on_frame", [anim, sprite])
		root.add_child(sprite)
		played[anim] = [frames.get_frame(anim, 0).resource_name]
		sprite.play(anim)

# A viewport that draws texture alone, unscaled, at its top-left corner.
func _view(texture):
	if views.has(texture.resource_name):
		return
	var view = Viewport.new()
	view.size = texture.get_size()
	view.transparent_bg = true
	view.hdr = false
	view.usage = Viewport.USAGE_2D
	view.render_target_v_flip = true
	view.render_target_update_mode = Viewport.UPDATE_ALWAYS
	var sprite = Sprite.new()
	sprite.texture = texture
	sprite.centered = false
	view.add_child(sprite)
	root.add_child(view)
	views[texture.resource_name] = view

func _on_frame(anim, sprite):
	if played[anim].size() < counts[anim]:
		played[anim].append(frames.get_frame(anim, sprite.frame).resource_name)

func _idle(_delta):
	if frames == null:
		return true
	steps += 1
	for anim in played:
		if played[anim].size() < counts[anim]:
			return false
	# a viewport is drawn by the end of the step after the one it joined in
	if steps < 3:
		return false
	var out = {"frames": {}, "anims": played}
	for name in views:
		var image = views[name].get_texture().get_data()
		image.convert(Image.FORMAT_RGBA8)
		out["frames"][name] = {"w": image.get_width(), "h": image.get_height(),
			"rgba": image.get_data().hex_encode()}
	_finish(out)
	return true

func _finish(out):
	var file = File.new()
	file.open(OS.get_environment("PLUK_GODOT_OUT"), File.WRITE)
	file.store_string(to_json(out))
	file.close()
	quit()
