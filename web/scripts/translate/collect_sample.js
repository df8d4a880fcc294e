// The What-to-collect demonstration's sample: a short scene of an English book, dense
// with names, and the forms a glossary would hold for it in two illustration
// languages. It stands for the user's book, so it reads the same in every interface
// language; only the dialog around it is translated.
//
// Marked segments: [n:…] a name, [s:…] a name built from ordinary words, [t:…] a term,
// [i:…] an idiom; everything else is plain narration or dialogue.
export const samplePassage = Object.freeze([
  '[n:Halvard] came down from [n:Utrecht] in the last week of March, when the river still carried ice and the roads were more water than road. He had two apprentices with him and a chest of tools he trusted nobody else to carry.',
  'He found the yard behind the [n:Grote Kerk] empty, except for a woman in a leather apron digging at the far end of the [t:loam pit].',
  '“You are the founder,” she said, without looking up. “They told me you would be older, and louder.”',
  '“And you are?” “[n:Ines]. From [n:Lisbon], by way of [n:Antwerp]. I mix the loam, and I mix it better than anyone they could find you here.”',
  'The old bell, [s:the Patience], had cracked at Easter, and the town wanted her back in the tower before the summer fair.',
  '[n:Halvard] walked round the pit twice. The clay was good: fat and blue, the kind his father used to call honest, the kind that took a shape and kept it through the fire.',
  'They built the [t:core] first, brick and loam over a turning spindle, smoothed with a template cut from a board of oak and turned by hand until it was true all the way round.',
  'Over the [t:core] went the [t:false bell], a skin of loam exactly as thick as the metal of the bell itself would be.',
  '[n:Ines] coated it with tallow and wax and pressed the inscription into it, letter by letter, with a bone stylus she carried in her sleeve. She did not ask him what it should say.',
  '“Why the wax?” he asked. “So the [t:cope] lets go of it,” she said. “You know that. You are testing me.”',
  'He was. The [t:cope] went on in four coats of loam and hair, each one dried overnight by a small fire in the pit.',
  'At night he sat by that fire with the [t:sarrow] across his knees, a long hooked blade for lifting a mould without cracking it.',
  '“My grandfather had one like that,” said [n:Ines]. “In [n:Lisbon] they call it something else.”',
  '“Every town calls it something else. In [n:Utrecht] it is a [t:sarrow], and nobody there can tell you why.”',
  'When the [t:cope] was hard they lifted it, broke the [t:false bell] away in pieces, and lowered the [t:cope] again over the [t:core].',
  'The gap between the two was the bell now: nothing but air, shaped to the width of a fingernail. One grain of sand in the wrong place and she would sing flat for a hundred years.',
  'The metal came on a cart from [n:Antwerp], copper and tin in a ratio that [n:Halvard] would not say aloud, even to her.',
  'They poured at dawn. The bronze ran white, then red, then dark, and the whole pit went quiet around it. Nobody spoke until the last of the glow had gone out of the runners.',
  '“Will she be [s:the Patience] again?” [n:Ines] asked. “The council wants a new name,” he said. “They think the old one was unlucky.”',
  '“[s:The Silence],” said a voice from the church door. It was the sexton, who had hated the old bell for thirty years and had never once been asked what he thought of anything.',
  'Three days later they dug her out of the [t:loam pit] and knocked the [t:core] from inside her with iron bars, the loam coming away in plates as grey and brittle as old bread.',
  '[n:Halvard] struck her once with the flat of his hand. The note rose, and hung a long time over the roofs round the [n:Grote Kerk].',
  '“[i:Sound as a bell],” said [n:Ines], and laughed, because it was the only thing anyone could have said.',
  'The sexton wrote [s:the Silence] in the register all the same, and nobody in the town ever corrected him, not even the council, who had wanted something grander.',
  'In May [n:Ines] went home to [n:Lisbon]. [n:Halvard] stayed until the fair, and wrote to her about the bell every week for a year, though he never once wrote down its name.',
]);

const segmentPattern = /\[([nsti]):([^\]]+)\]/g;
const kindOf = Object.freeze({ n: 'name', s: 'senseName', t: 'term', i: 'idiom' });

// One paragraph as a list of {text, kind}; kind null is plain text.
export function paragraphSegments(paragraph) {
  const segments = [];
  let at = 0;
  for (const match of paragraph.matchAll(segmentPattern)) {
    if (match.index > at) segments.push({ text: paragraph.slice(at, match.index), kind: null });
    segments.push({ text: match[2], kind: kindOf[match[1]] });
    at = match.index + match[0].length;
  }
  if (at < paragraph.length) segments.push({ text: paragraph.slice(at), kind: null });
  return segments;
}

// The forms the glossary would hold, per illustration language. Swedish writes the
// names as the book does, so it holds them bare.
export const sampleForms = Object.freeze({
  sv: {
    names: ['Halvard', 'Ines', 'Utrecht', 'Antwerp', 'Lisbon', 'Grote Kerk'].map((source) => ({ source })),
    terms: [
      { source: 'sarrow', target: 'sarrow' },
      { source: 'cope', target: 'kappa' },
      { source: 'core', target: 'kärna' },
      { source: 'false bell', target: 'falsk klocka' },
      { source: 'loam pit', target: 'lergropen' },
    ],
    senseNames: [
      { source: 'the Patience', target: 'Tålamodet' },
      { source: 'the Silence', target: 'Tystnaden' },
    ],
    idioms: [{ source: 'Sound as a bell', target: 'frisk som en nötkärna' }],
  },
  ru: {
    names: [
      { source: 'Halvard', target: 'Хальвард' },
      { source: 'Ines', target: 'Инес' },
      { source: 'Utrecht', target: 'Утрехт' },
      { source: 'Antwerp', target: 'Антверпен' },
      { source: 'Lisbon', target: 'Лиссабон' },
      { source: 'Grote Kerk', target: 'Гроте Керк' },
    ],
    terms: [
      { source: 'sarrow', target: 'сарроу' },
      { source: 'cope', target: 'кожух' },
      { source: 'core', target: 'сердечник' },
      { source: 'false bell', target: 'фальшивый колокол' },
      { source: 'loam pit', target: 'глиняная яма' },
    ],
    senseNames: [
      { source: 'the Patience', target: 'Терпение' },
      { source: 'the Silence', target: 'Безмолвие' },
    ],
    idioms: [{ source: 'Sound as a bell', target: 'здоров как бык' }],
  },
});
