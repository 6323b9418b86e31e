// atlas_read.mjs: reads a libGDX atlas with the Spine runtimes' port of
// libGDX's TextureAtlas reader and prints its pages and regions as JSON.
//
//     node atlas_read.mjs FILE.atlas
import { TextureAtlas } from '@esotericsoftware/spine-core';
import { readFileSync } from 'node:fs';

const atlas = new TextureAtlas(readFileSync(process.argv[2], 'utf8'));
console.log(JSON.stringify({
  pages: atlas.pages.map(p => ({name: p.name, width: p.width, height: p.height,
                               minFilter: p.minFilter, magFilter: p.magFilter})),
  regions: atlas.regions.map(r => ({name: r.name, page: r.page.name, index: r.index,
                                   x: r.x, y: r.y, w: r.width, h: r.height, degrees: r.degrees,
                                   originalWidth: r.originalWidth, originalHeight: r.originalHeight})),
}));
